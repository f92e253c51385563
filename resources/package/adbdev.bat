#!/bin/sh
# Lists the devices that adb sees into 1.txt beside this script; the ARM11 file backup reads it.
# Run as "/bin/sh adbdev.bat"; adb is the distribution's.
cd "$(dirname "$0")" || exit 1
ADB=$(command -v adb) || { echo "adb not found" > 1.txt; exit 1; }
"$ADB" devices > 1.txt 2>&1
