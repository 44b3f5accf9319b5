#pragma once
// Helpers of the image service's satellite tests: direct calls of its
// handlers, parameter lists, and small pictures made with Qt.

#include "kiv/imagemodule/CVekCtrl.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <QImage>

#include <functional>
#include <string>
#include <vector>

/// Reaches the satellite's private handlers and its service table.
class CVekCtrlTestAccess {
public:
    using Handler = int (CVekCtrl::*)(const wchar_t*, const VARIANT&, VARIANT*);
    static Handler handler(const std::wstring& service);
    static int call(CVekCtrl& ctrl, const std::wstring& service, const VARIANT& in, VARIANT* out,
                    const wchar_t* source = L"KivMediaV2")
    {
        return (ctrl.*handler(service))(source, in, out);
    }
    static int resize(CVekCtrl& ctrl, const std::wstring& path, std::wstring& mime, int w, int h,
                      std::vector<unsigned char>& bytes);
};

/// One element of a parameter list.
struct Param {
    enum Kind { Text, Long, Bool, Empty, Bytes, Variant } kind;
    std::wstring text;
    LONG number{0};
    std::vector<unsigned char> bytes;
    const VARIANT* variant{nullptr};
    Param(const wchar_t* t) : kind(Text), text(t) {}
    Param(std::wstring t) : kind(Text), text(std::move(t)) {}
    Param(int n) : kind(Long), number(n) {}
    Param(bool b) : kind(Bool), number(b ? 1 : 0) {}
    Param(std::vector<unsigned char> b) : kind(Bytes), bytes(std::move(b)) {}
    Param(const VARIANT& v) : kind(Variant), variant(&v) {}
    static Param empty()
    {
        Param p(0);
        p.kind = Empty;
        return p;
    }
};

void makeParams(VARIANT& out, const std::vector<Param>& params);

/// A picture of w x h written as a file in the format of its extension.
std::string writePicture(const std::string& path, int w, int h);
/// The encoded bytes of a w x h picture in format ("JPG", "PNG").
std::vector<unsigned char> pictureBytes(int w, int h, const char* format);
/// The bytes of element index of a parameter list (a VT_UI1 array).
std::vector<unsigned char> bytesAt(const VARIANT& list, LONG index);
/// The decoded image of bytes.
QImage decode(const std::vector<unsigned char>& bytes);
