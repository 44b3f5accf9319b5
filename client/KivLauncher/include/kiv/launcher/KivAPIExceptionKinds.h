#pragma once
// The kinds of client-API error, each with its fixed code. They add no state,
// so they live together in this header.

#include "kiv/launcher/KivAPIException.h"

/// A required argument is empty or missing, or the web API rejected a parameter (1).
class KivAPIInvalidParameterException : public KivAPIException {
public:
    explicit KivAPIInvalidParameterException(const wchar_t* message = nullptr) : KivAPIException(1, message) {}
};

/// The web API refused login or password (403).
class KivAPIAccessDeniedException : public KivAPIException {
public:
    explicit KivAPIAccessDeniedException(const wchar_t* message = nullptr) : KivAPIException(403, message) {}
};

/// A looked-up value does not exist, such as an unset user setting (404).
class KivAPINotFoundException : public KivAPIException {
public:
    explicit KivAPINotFoundException(const wchar_t* message = nullptr) : KivAPIException(404, message) {}
};

/// The object to create exists already (409).
class KivAPIAlreadyExistingException : public KivAPIException {
public:
    explicit KivAPIAlreadyExistingException(const wchar_t* message = nullptr) : KivAPIException(409, message) {}
};

/// The web API could not be reached (418).
class KivAPIConnectionFailedException : public KivAPIException {
public:
    explicit KivAPIConnectionFailedException(const wchar_t* message = nullptr) : KivAPIException(418, message) {}
};

/// The account exists but is not activated (419).
class KivAPIInactivatedAccountException : public KivAPIException {
public:
    explicit KivAPIInactivatedAccountException(const wchar_t* message = nullptr) : KivAPIException(419, message) {}
};

/// A parent folder of a folder to add is already a root folder (420).
class KivAPIParentAlreadyExistingException : public KivAPIException {
public:
    explicit KivAPIParentAlreadyExistingException(const wchar_t* message = nullptr) : KivAPIException(420, message) {}
};

/// The installation is damaged: the module host could not be run (430).
class KivAPIReInstallException : public KivAPIException {
public:
    explicit KivAPIReInstallException(const wchar_t* message = nullptr) : KivAPIException(430, message) {}
};
