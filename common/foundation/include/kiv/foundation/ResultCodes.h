#pragma once
// The system's result codes, in one table: every module, program and test
// names a code from here rather than writing its number again.
//
// The automation layer's own codes (S_OK, S_FALSE, E_NOTIMPL, E_NOINTERFACE,
// E_POINTER, E_FAIL, E_UNEXPECTED, E_OUTOFMEMORY, E_INVALIDARG and the DISP_E_
// codes of its VARIANT and SAFEARRAY calls) are defined once in kiv/platform/OleAuto.h,
// which the platform layer needs below the foundation; this header includes it
// and adds the rest. The capture device layer's DirectShow codes stay with
// that layer (kiv/platform/capture/CaptureResults.h).

#include "kiv/platform/OleAuto.h"

/// HRESULT-style failures with their Windows values.
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
/// Also what a module's "IsReady" answers while it is still starting.
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
/// A Win32 ERROR_FILE_NOT_FOUND (2) in HRESULT form: a key or file is missing.
constexpr HRESULT HRESULT_ERROR_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
/// An automation call named no member of the object, or gave it the wrong
/// number of arguments.
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

/// Codes of the bus core (the request's own result, before the callee's).
/// Server: the message type is neither 0 nor 1.
constexpr HRESULT VEK_E_MESSAGETYPE = static_cast<HRESULT>(0x80060001u);
/// No bus connection object was given (ping operations).
constexpr HRESULT VEK_E_NOVEK = static_cast<HRESULT>(0x80060003u);
/// A message, reply or parameter could not be written or read completely or was malformed.
constexpr HRESULT VEK_E_BADMESSAGE = static_cast<HRESULT>(0x80060005u);
/// The destination host and port could not be resolved.
constexpr HRESULT VEK_E_RESOLVE = static_cast<HRESULT>(0x80060023u);
/// The TCP connection could not be made in time or was refused.
constexpr HRESULT VEK_E_CONNECT = static_cast<HRESULT>(0x80060024u);
/// No socket could be created or set to non-blocking; waiting for a reply failed.
constexpr HRESULT VEK_E_SOCKET = static_cast<HRESULT>(0x80060025u);
/// No reply arrived within the reply time limit.
constexpr HRESULT VEK_E_REPLYTIMEOUT = static_cast<HRESULT>(0x80060026u);
/// Server: it already runs 200 connection threads.
constexpr HRESULT VEK_E_TOOMANYCONNECTIONS = static_cast<HRESULT>(0x80068001u);
/// A directory parameter array could not be built.
constexpr HRESULT VEK_R_BUILDPARAMS = 0x20001;
/// The server socket could not be started, or no bus connection object exists (registration).
constexpr HRESULT VEK_R_NOSERVER = 0x20003;
/// No bus connection object, or no satellite offers the service.
constexpr HRESULT VEK_R_NOSERVICE = 0x20007;
/// The list of services is an array whose bounds cannot be read.
constexpr HRESULT VEK_R_BADSERVICELIST = 0x2000A;
/// The ping forms of VEK_E_RESOLVE, VEK_E_CONNECT and VEK_E_SOCKET.
constexpr HRESULT VEK_R_RESOLVE = 0x20023;
constexpr HRESULT VEK_R_CONNECT = 0x20024;
constexpr HRESULT VEK_R_SOCKET = 0x20025;
/// The bits that turn a ping code into its failure form.
constexpr HRESULT VEK_FAILURE_BITS = static_cast<HRESULT>(0x80040000u);
/// The bus's automation object could not create an array, or fire an event.
constexpr HRESULT VEK_R_ARRAYCREATE = 0x20014;
constexpr HRESULT VEK_R_FIRING = 0x2001A;

/// The codes that the bus exceptions carry to their callers (VekException's
/// kinds); E_PENDING is the not-ready kind's.
constexpr int VEK_R_INVALIDPARAMETER = 1;
constexpr int VEK_R_TOOMANYUSERS = 6;
constexpr int VEK_R_BUSY = 14;
constexpr int VEK_R_ACCESSDENIED = 403;
constexpr int VEK_R_NOTFOUND = 404;
constexpr int VEK_R_ALREADYEXISTING = 409;
