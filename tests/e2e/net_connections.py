"""The TCP connections that one process holds open, read from /proc: which of its sockets are
ESTABLISHED towards a given port on 127.0.0.1."""
import os

ESTABLISHED = "01"
LOOPBACK_V4 = "0100007F"  # 127.0.0.1 as /proc/net/tcp writes it (little-endian hex)
LOOPBACK_V4_IN_V6 = "0000000000000000FFFF00000100007F"


def _socket_inodes(pid):
    inodes = set()
    directory = f"/proc/{pid}/fd"
    try:
        names = os.listdir(directory)
    except OSError:  # the process is gone
        return inodes
    for name in names:
        try:
            target = os.readlink(os.path.join(directory, name))
        except OSError:  # closed while we looked
            continue
        if target.startswith("socket:[") and target.endswith("]"):
            inodes.add(target[len("socket:["):-1])
    return inodes


def established_to(pid, port):
    """How many of the process's sockets are connected to 127.0.0.1:`port` right now."""
    inodes = _socket_inodes(pid)
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as rows:
                lines = rows.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) < 10:
                continue
            remote_address, _, remote_port = fields[2].partition(":")
            if (fields[3] == ESTABLISHED and fields[9] in inodes
                    and remote_address in (LOOPBACK_V4, LOOPBACK_V4_IN_V6)
                    and int(remote_port, 16) == port):
                count += 1
    return count
