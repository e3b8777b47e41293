"""What a Windows executable carries as resources, read back with icoutils' wrestool: its icon
group's images, its version information and its manifest."""
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

RT_ICON_GROUP = 14
RT_VERSION = 16
RT_MANIFEST = 24


def _resource(exe, kind, name=None):
    """The raw bytes of the first resource of `kind` (and `name`), or None."""
    args = ["wrestool", "-x", "--raw", f"--type={kind}"]
    if name is not None:
        args.append(f"--name={name}")
    result = subprocess.run([*args, str(exe)], capture_output=True, check=False)
    return result.stdout or None


def icon_groups(exe):
    """The names of the executable's icon groups, in the order Explorer looks at them."""
    listing = subprocess.run(["wrestool", "-l", f"--type={RT_ICON_GROUP}", str(exe)],
                             capture_output=True, text=True, check=False).stdout
    return [line.split("--name=")[1].split()[0].strip("'") for line in listing.splitlines()
            if "--name=" in line]


def _ico_images(data):
    """[(width, height, bit count, image bytes)] of an .ico file."""
    _, kind, count = struct.unpack_from("<HHH", data)
    if kind != 1:
        raise ValueError("not an icon file")
    images = []
    for index in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data,
                                                                         6 + 16 * index)
        images.append((width or 256, height or 256, bits, data[offset:offset + size]))
    return images


def icon_group_images(exe, name):
    """The images of one icon group, as wrestool rebuilds the .ico file from the group."""
    data = subprocess.run(["wrestool", "-x", f"--type={RT_ICON_GROUP}", f"--name={name}",
                           str(exe)], capture_output=True, check=False).stdout
    return _ico_images(data) if data else []


def ico_file_images(path):
    with open(path, "rb") as file:
        return _ico_images(file.read())


def _version_node(data, offset):
    """One VS_VERSIONINFO node: (key, value, children, end). Values of text nodes are str."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    if kind == 1:  # text: the length counts UTF-16 units, with the terminating zero
        value = data[position:position + 2 * value_length].decode("utf-16-le").rstrip("\0")
        position += 2 * value_length
    else:
        value = data[position:position + value_length]
        position += value_length
    children = []
    position = (position + 3) & ~3
    while position < end:
        child = _version_node(data, position)
        children.append(child)
        position = (child[3] + 3) & ~3
    return key, value, children, end


def version_info(exe):
    """{"FileVersion": (a, b, c, d), "ProductVersion": …, "Translation": [(language, codepage)],
    "strings": {table: {name: text}}}, or None without a version resource."""
    data = _resource(exe, RT_VERSION)
    if not data:
        return None
    key, fixed, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise ValueError(f"{exe}: malformed version resource")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError(f"{exe}: version resource without VS_FIXEDFILEINFO")
    info = {
        "FileVersion": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
        "ProductVersion": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16,
                           product_ls & 0xFFFF),
        "Translation": [],
        "strings": {},
    }
    for block_key, _, block_children, _ in children:
        if block_key == "StringFileInfo":
            for table, _, entries, _ in block_children:
                info["strings"][table.lower()] = {name: text for name, text, _, _ in entries}
        elif block_key == "VarFileInfo":
            for name, value, _, _ in block_children:
                if name == "Translation":
                    info["Translation"] += [struct.unpack_from("<HH", value, i)
                                            for i in range(0, len(value), 4)]
    return info


MANIFEST_NAMESPACES = {
    "asm1": "urn:schemas-microsoft-com:asm.v1",
    "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings",
}


def manifest(exe):
    """The settings Windows reads from the application manifest (resource 1 of RT_MANIFEST),
    or None without one."""
    data = _resource(exe, RT_MANIFEST, 1)
    if not data:
        return None
    root = ElementTree.fromstring(data)
    ns = MANIFEST_NAMESPACES

    def text(path):
        found = root.find(path, ns)
        return found.text.strip() if found is not None and found.text else None

    level = root.find(".//asm3:requestedExecutionLevel", ns)
    return {
        "executionLevel": level.get("level") if level is not None else None,
        "uiAccess": level.get("uiAccess") if level is not None else None,
        "supportedOS": {os.get("Id").lower()
                        for os in root.findall(".//compat:supportedOS", ns)},
        "dpiAware": text(".//asm3:windowsSettings/ws2005:dpiAware"),
        "dpiAwareness": text(".//asm3:windowsSettings/ws2016:dpiAwareness"),
        "activeCodePage": text(".//asm3:windowsSettings/ws2019:activeCodePage"),
    }
