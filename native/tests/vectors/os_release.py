#!/usr/bin/env python3
"""PRETTY_NAME of small os-release texts as python3's own os-release reader
(platform._parse_os_release, the parser behind platform.freedesktop_os_release)
reads it; pasted into tests/unit/platform_system_info_test.cpp. A text
without PRETTY_NAME prints "" here (python3 would fall back to "Linux")."""
import json
import platform

CASES = [
    'NAME="Debian GNU/Linux"\nPRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\n',
    "PRETTY_NAME='Fedora Linux 39 (Workstation Edition)'\n",
    "PRETTY_NAME=Arch\n",
    'PRETTY_NAME="A \\"quoted\\" \\$HOME \\\\ \\`x\\` name"\n',
    '# PRETTY_NAME="commented out"\nPRETTY_NAME="kept"\n',
    'PRETTY_NAME="first"\nPRETTY_NAME="last"\n',
    'NAME="No pretty name"\nPRETTY_NAME_EXTRA="x"\n',
    'PRETTY_NAME=""\n',
    'PRETTY_NAME="unterminated\n',
]

for text in CASES:
    info = platform._parse_os_release(text.splitlines(keepends=True))
    value = info["PRETTY_NAME"] if "PRETTY_NAME=" in text.replace("# PRETTY", "") else ""
    print("{%s, %s}," % (json.dumps(text), json.dumps(value)))
