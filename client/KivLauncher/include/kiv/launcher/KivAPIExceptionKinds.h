#pragma once
// The kinds of client-API error, each with its fixed code. They add no state,
// so they live together in this header. A kind built from another exception
// copies it as it stands, code included, so that a rethrow under a narrower
// kind does not lose the code the error was first given.

#include "kiv/launcher/KivAPIException.h"

/// A required argument is empty or missing, or the web API rejected a parameter (1).
class KivAPIInvalidParameterException : public KivAPIException {
public:
    explicit KivAPIInvalidParameterException(const wchar_t* message = nullptr) : KivAPIException(1, message) {}
    explicit KivAPIInvalidParameterException(const KivAPIException& other) : KivAPIException(other) {}
};

/// The web API refused login or password (403).
class KivAPIAccessDeniedException : public KivAPIException {
public:
    explicit KivAPIAccessDeniedException(const wchar_t* message = nullptr) : KivAPIException(403, message) {}
    explicit KivAPIAccessDeniedException(const KivAPIException& other) : KivAPIException(other) {}
};

/// A looked-up value does not exist, such as an unset user setting (404).
class KivAPINotFoundException : public KivAPIException {
public:
    explicit KivAPINotFoundException(const wchar_t* message = nullptr) : KivAPIException(404, message) {}
    explicit KivAPINotFoundException(const KivAPIException& other) : KivAPIException(other) {}
};

/// The object to create exists already (409).
class KivAPIAlreadyExistingException : public KivAPIException {
public:
    explicit KivAPIAlreadyExistingException(const wchar_t* message = nullptr) : KivAPIException(409, message) {}
    explicit KivAPIAlreadyExistingException(const KivAPIException& other) : KivAPIException(other) {}
};

/// The web API could not be reached (418).
class KivAPIConnectionFailedException : public KivAPIException {
public:
    explicit KivAPIConnectionFailedException(const wchar_t* message = nullptr) : KivAPIException(418, message) {}
    explicit KivAPIConnectionFailedException(const KivAPIException& other) : KivAPIException(other) {}
};

/// The account exists but is not activated (419).
class KivAPIInactivatedAccountException : public KivAPIException {
public:
    explicit KivAPIInactivatedAccountException(const wchar_t* message = nullptr) : KivAPIException(419, message) {}
    explicit KivAPIInactivatedAccountException(const KivAPIException& other) : KivAPIException(other) {}
};

/// A parent folder of a folder to add is already a root folder (420).
class KivAPIParentAlreadyExistingException : public KivAPIException {
public:
    explicit KivAPIParentAlreadyExistingException(const wchar_t* message = nullptr) : KivAPIException(420, message) {}
    explicit KivAPIParentAlreadyExistingException(const KivAPIException& other) : KivAPIException(other) {}
};

/// Streaming on the local network failed its check: direct streams may not work (421).
class KivAPIDirectStreamFailedException : public KivAPIException {
public:
    explicit KivAPIDirectStreamFailedException(const wchar_t* message = nullptr) : KivAPIException(421, message) {}
    explicit KivAPIDirectStreamFailedException(const KivAPIException& other) : KivAPIException(other) {}
};

/// The computer is too slow to stream video (422).
class KivAPIVeryBadPerformancesException : public KivAPIException {
public:
    explicit KivAPIVeryBadPerformancesException(const wchar_t* message = nullptr) : KivAPIException(422, message) {}
    explicit KivAPIVeryBadPerformancesException(const KivAPIException& other) : KivAPIException(other) {}
};

/// The computer's speed may lower the quality of video streams (423).
class KivAPIBadPerformancesException : public KivAPIException {
public:
    explicit KivAPIBadPerformancesException(const wchar_t* message = nullptr) : KivAPIException(423, message) {}
    explicit KivAPIBadPerformancesException(const KivAPIException& other) : KivAPIException(other) {}
};

/// The installation is damaged: the module host could not be run (430).
class KivAPIReInstallException : public KivAPIException {
public:
    explicit KivAPIReInstallException(const wchar_t* message = nullptr) : KivAPIException(430, message) {}
    explicit KivAPIReInstallException(const KivAPIException& other) : KivAPIException(other) {}
};
