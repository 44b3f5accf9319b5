#!/usr/bin/env python3
"""Writes the expected bus bytes of the edge cases, one <name>.bin per case,
into the folder given as the only argument. Built with struct.pack('>...') on
its own, apart from the encoder under test."""
import os
import struct
import sys

VT_I4, VT_BSTR, VT_BOOL, VT_I1, VT_UI1, VT_I8, VT_ARRAY = 3, 8, 11, 16, 17, 20, 0x2000


def bstr(text):
    units = text.encode('utf-16-be')
    return struct.pack('>I', len(units) // 2) + units


def cases():
    out = {}
    out['bstr_abc'] = struct.pack('>H', VT_BSTR) + bstr('abc')
    out['i8_one'] = struct.pack('>Hq', VT_I8, 1)
    out['bool_true'] = struct.pack('>HH', VT_BOOL, 0xFFFF)
    # One dimension, lower bound 0, count 3; elements last first.
    out['i4_array'] = struct.pack('>HIiI3i', VT_ARRAY | VT_I4, 1, 0, 3, 3, 2, 1)
    # The VT_UI1 block goes forward, a VT_I1 array is reversed.
    out['ui1_block'] = struct.pack('>HIiI3B', VT_ARRAY | VT_UI1, 1, 0, 3, 1, 2, 3)
    out['i1_block'] = struct.pack('>HIiI3b', VT_ARRAY | VT_I1, 1, 0, 3, 3, 2, 1)
    # 2 x 3 VT_I4: dimension 1 from 0 (count 2), dimension 2 from 1 (count 3);
    # element (i, j) holds 10*i + j; dimension 1 varies fastest in the data
    # block; the bounds of dimension 2 go first, the elements last first.
    block = [10 * i + j for j in range(1, 4) for i in range(0, 2)]
    out['array_2d'] = (struct.pack('>HI', VT_ARRAY | VT_I4, 2) + struct.pack('>iI', 1, 3) + struct.pack('>iI', 0, 2)
                       + struct.pack('>6i', *reversed(block)))
    emoji = '\U0001F600'
    encoded = emoji.encode('utf-16-be')
    assert encoded == b'\xd8\x3d\xde\x00', encoded
    out['bstr_emoji'] = struct.pack('>HI', VT_BSTR, 2) + encoded
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in cases().items():
        with open(os.path.join(folder, name + '.bin'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
