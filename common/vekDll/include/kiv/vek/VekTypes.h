#pragma once
// Values shared by every part of the bus: satellite status, request flags and
// the HRESULT-style codes the bus core produces.

#include "kiv/platform/OleAuto.h"

/// Status of a satellite or directory; a ping answers VEK_ALIVE or VEK_DEAD.
enum VEKSTATUS { VEK_UNKNOWN = 0, VEK_ALIVE = 1, VEK_DEAD = 2, VEK_SHUTDOWN = 3, VEK_ADDUSER = 4, VEK_DELUSER = 5 };

/// Request flags: VEK_ASYNCHRONOUS runs each destination on a detached thread;
/// VEK_REPLYLIMIT limits the wait for a reply to 30000 ms (the bus's own
/// directory calls).
enum VEKFLAGS { VEK_NOFLAGS = 0, VEK_ASYNCHRONOUS = 1, VEK_REPLYLIMIT = 2 };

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
