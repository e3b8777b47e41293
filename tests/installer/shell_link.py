"""Reads what a Windows shortcut (.lnk, the Shell Link binary format) points at: the target path
from its link information, and the working directory and icon location from its string data.
Only what the installer's shortcut uses is read; anything else in the file is skipped."""
import struct
from dataclasses import dataclass

HEADER_SIZE = 0x4C
HAS_TARGET_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
HAS_NAME = 0x04
HAS_RELATIVE_PATH = 0x08
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80
VOLUME_ID_AND_LOCAL_BASE_PATH = 0x01


@dataclass
class ShellLink:
    target: str
    working_dir: str
    arguments: str
    icon_location: str
    icon_index: int


class ShellLinkError(Exception):
    pass


def _c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    end = data.index(b"\0", offset)
    return data[offset:end].decode("cp1252")


def _local_base_path(data, offset):
    size, header_size, flags = struct.unpack_from("<III", data, offset)
    if not flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
        raise ShellLinkError("the link information holds no local path")
    (base_offset,) = struct.unpack_from("<I", data, offset + 16)
    if header_size >= 0x24:
        (unicode_offset,) = struct.unpack_from("<I", data, offset + 28)
        return _c_string(data, offset + unicode_offset, True), offset + size
    return _c_string(data, offset + base_offset, False), offset + size


def read_shell_link(path):
    data = open(path, "rb").read()
    if len(data) < HEADER_SIZE or struct.unpack_from("<I", data)[0] != HEADER_SIZE:
        raise ShellLinkError(f"{path} is not a shell link")
    (flags,) = struct.unpack_from("<I", data, 0x14)
    (icon_index,) = struct.unpack_from("<i", data, 0x38)
    offset = HEADER_SIZE
    if flags & HAS_TARGET_ID_LIST:
        (id_list_size,) = struct.unpack_from("<H", data, offset)
        offset += 2 + id_list_size
    if not flags & HAS_LINK_INFO:
        raise ShellLinkError(f"{path} carries no target path")
    target, offset = _local_base_path(data, offset)

    unicode = bool(flags & IS_UNICODE)
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION):
        if flags & flag:
            (count,) = struct.unpack_from("<H", data, offset)
            width = 2 if unicode else 1
            raw = data[offset + 2:offset + 2 + count * width]
            # Wine's shell counts the terminating NUL in; Windows does not.
            strings[flag] = raw.decode("utf-16-le" if unicode else "cp1252").rstrip("\0")
            offset += 2 + count * width
    return ShellLink(target=target, working_dir=strings.get(HAS_WORKING_DIR, ""),
                     arguments=strings.get(HAS_ARGUMENTS, ""),
                     icon_location=strings.get(HAS_ICON_LOCATION, ""), icon_index=icon_index)
