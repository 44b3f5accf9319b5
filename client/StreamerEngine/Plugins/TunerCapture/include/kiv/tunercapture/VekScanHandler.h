#pragma once
// What the capture plug-in does for the scan services of its satellite:
// each gets the requesting satellite's name and the request's parameters and
// result, and returns the request's return code.

#include "kiv/platform/OleAuto.h"

class VekScanHandler {
public:
    virtual ~VekScanHandler() = default;
    virtual int StartTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result) = 0;
    virtual int StopTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result) = 0;
    virtual int SetTunerInputSource(const wchar_t* source, const VARIANT& parameters, VARIANT* result) = 0;
};
