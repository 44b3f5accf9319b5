#!/bin/sh
# Makes FILE a sparse 5 GiB file whose only non-zero byte, 0x5A ('Z'), lies
# at 3 GiB, past every 32-bit signed offset. Takes a few KiB of disk.
set -eu
file="$1"
truncate -s 5G "$file"
printf 'Z' | dd of="$file" bs=1 seek=3221225472 conv=notrunc status=none
