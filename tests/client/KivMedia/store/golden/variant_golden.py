#!/usr/bin/env python3
"""Writes the expected bytes of serialised VARIANTs, one <name>.bin per case,
into the folder given as the only argument. Packed with struct.pack('>...')
alone, apart from the serialiser under test."""
import os
import struct
import sys

VT_I4, VT_BSTR, VT_VARIANT, VT_UI1, VT_ARRAY = 3, 8, 12, 17, 0x2000


def bstr(text):
    units = text.encode('utf-16-be')
    return struct.pack('>I', len(units) // 2) + units


def string_array(texts):
    # One dimension from 0; elements last first, each without a type word.
    return (struct.pack('>HIiI', VT_ARRAY | VT_BSTR, 1, 0, len(texts))
            + b''.join(bstr(t) for t in reversed(texts)))


def cases():
    out = {}
    out['i4_one'] = struct.pack('>Hi', VT_I4, 1)
    out['bstr_abc'] = struct.pack('>H', VT_BSTR) + bstr('abc')
    assert out['bstr_abc'] == bytes.fromhex('0008 00000003 0061 0062 0063')
    out['i4_array'] = struct.pack('>HIiI2i', VT_ARRAY | VT_I4, 1, 0, 2, 2, 1)
    # The VT_UI1 block goes forward.
    out['ui1_block'] = struct.pack('>HIiI3B', VT_ARRAY | VT_UI1, 1, 0, 3, 1, 2, 3)
    # 3 x 2 VT_I4: dimension 1 from -1 (count 3), dimension 2 from 5 (count
    # 2); element (i, j) holds 100*i + j; dimension 1 varies fastest in the
    # data block; the bounds of dimension 2 go first, the elements last first.
    block = [100 * i + j for j in range(5, 7) for i in range(-1, 2)]
    out['array_2d'] = (struct.pack('>HI', VT_ARRAY | VT_I4, 2) + struct.pack('>iI', 5, 2) + struct.pack('>iI', -1, 3)
                       + struct.pack('>6i', *reversed(block)))
    # A VARIANT array of two string arrays, each nested VARIANT with its own
    # type word; the second text needs a surrogate pair.
    inner = [['a', 'bc'], ['\U0001F600']]
    out['variant_string_arrays'] = (struct.pack('>HIiI', VT_ARRAY | VT_VARIANT, 1, 0, len(inner))
                                    + b''.join(string_array(t) for t in reversed(inner)))
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in cases().items():
        with open(os.path.join(folder, name + '.bin'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
