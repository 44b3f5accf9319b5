#!/usr/bin/env python3
"""Writes the expected bytes of the one VARIANT codec (the bus and serialised
files use the same form), one <name>.bin per case, into the folder given as
the only argument. Built with struct.pack('>...') on its own, apart from the
encoder under test."""
import os
import struct
import sys

VT_I4, VT_BSTR, VT_VARIANT, VT_BOOL, VT_I1, VT_UI1, VT_I8, VT_ARRAY = 3, 8, 12, 11, 16, 17, 20, 0x2000


def bstr(text):
    units = text.encode('utf-16-be')
    return struct.pack('>I', len(units) // 2) + units


def string_array(texts):
    # One dimension from 0; elements last first, each without a type word.
    return (struct.pack('>HIiI', VT_ARRAY | VT_BSTR, 1, 0, len(texts))
            + b''.join(bstr(t) for t in reversed(texts)))


def grid(rows_from, rows, columns_from, columns, value):
    # Dimension 1 varies fastest in the data block; the bounds of the last
    # dimension go first, the elements last first.
    block = [value(i, j) for j in range(columns_from, columns_from + columns)
             for i in range(rows_from, rows_from + rows)]
    return (struct.pack('>HI', VT_ARRAY | VT_I4, 2) + struct.pack('>iI', columns_from, columns)
            + struct.pack('>iI', rows_from, rows) + struct.pack('>%di' % len(block), *reversed(block)))


def cases():
    out = {}
    out['bstr_abc'] = struct.pack('>H', VT_BSTR) + bstr('abc')
    assert out['bstr_abc'] == bytes.fromhex('0008 00000003 0061 0062 0063')
    out['i4_one'] = struct.pack('>Hi', VT_I4, 1)
    out['i8_one'] = struct.pack('>Hq', VT_I8, 1)
    out['bool_true'] = struct.pack('>HH', VT_BOOL, 0xFFFF)
    # One dimension, lower bound 0; elements last first.
    out['i4_array'] = struct.pack('>HIiI3i', VT_ARRAY | VT_I4, 1, 0, 3, 3, 2, 1)
    out['i4_pair'] = struct.pack('>HIiI2i', VT_ARRAY | VT_I4, 1, 0, 2, 2, 1)
    # The VT_UI1 block goes forward, a VT_I1 array is reversed.
    out['ui1_block'] = struct.pack('>HIiI3B', VT_ARRAY | VT_UI1, 1, 0, 3, 1, 2, 3)
    out['i1_block'] = struct.pack('>HIiI3b', VT_ARRAY | VT_I1, 1, 0, 3, 3, 2, 1)
    # 2 x 3 from (0, 1), element (i, j) = 10*i + j; and 3 x 2 from (-1, 5),
    # element (i, j) = 100*i + j.
    out['array_2d'] = grid(0, 2, 1, 3, lambda i, j: 10 * i + j)
    out['array_2d_from_minus_one'] = grid(-1, 3, 5, 2, lambda i, j: 100 * i + j)
    emoji = '\U0001F600'
    encoded = emoji.encode('utf-16-be')
    assert encoded == b'\xd8\x3d\xde\x00', encoded
    out['bstr_emoji'] = struct.pack('>HI', VT_BSTR, 2) + encoded
    # A VARIANT array of two string arrays, each nested VARIANT with its own
    # type word; the second text needs a surrogate pair.
    inner = [['a', 'bc'], [emoji]]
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
