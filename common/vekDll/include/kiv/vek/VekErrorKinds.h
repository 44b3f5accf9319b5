#pragma once
// The kinds of bus error that modules throw, each with its fixed return code.
// They carry no state of their own, so they live in this header; matching a
// kind thrown in one module and caught in another goes by the type's name.

#include "kiv/vek/VekException.h"
#include "kiv/foundation/ResultCodes.h"

#include <cstdint>

/// Something asked for does not exist (404).
class VEK_EXPORT VekNotFoundException : public VekException {
public:
    explicit VekNotFoundException(const wchar_t* message = nullptr) : VekException(VEK_R_NOTFOUND, message) {}
};

/// The caller may not do this now (403).
class VEK_EXPORT VekAccessDeniedException : public VekException {
public:
    explicit VekAccessDeniedException(const wchar_t* message = nullptr) : VekException(VEK_R_ACCESSDENIED, message) {}
};

/// What was to be created exists already (409).
class VEK_EXPORT KivAlreadyExistingException : public VekException {
public:
    explicit KivAlreadyExistingException(const wchar_t* message = nullptr) : VekException(VEK_R_ALREADYEXISTING, message) {}
};

/// The satellite is busy with other work (14).
class VEK_EXPORT KivSatelliteBusyException : public VekException {
public:
    explicit KivSatelliteBusyException(const wchar_t* message = nullptr) : VekException(VEK_R_BUSY, message) {}
};

/// The satellite has not finished starting (0x8000000A).
class VEK_EXPORT KivSatelliteNotReadyException : public VekException {
public:
    explicit KivSatelliteNotReadyException(const wchar_t* message = nullptr)
        : VekException(E_PENDING, message) {}
};

/// No more users may be added (6).
class VEK_EXPORT KivTooManyUsersException : public VekException {
public:
    explicit KivTooManyUsersException(const wchar_t* message = nullptr) : VekException(VEK_R_TOOMANYUSERS, message) {}
};
