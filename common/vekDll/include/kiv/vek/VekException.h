#pragma once
// The exception family of the bus. A service handler throws a VekException
// (or a kind of it) to end its request with the exception's code as return
// code; the parameter functions throw VekInvalidParameterException (code 1).
//
// Both types are exported with default visibility and have their key function
// in libVek.so: the library is built with hidden symbols, and a hidden copy of
// the type in a module would not be caught by catch (VekException&) here.

#include <exception>

#define VEK_EXPORT __attribute__((visibility("default")))

class VEK_EXPORT VekException : public std::exception {
public:
    /// Code -1, empty message.
    VekException();
    /// Code -1 and the message (cut to 255 characters; null gives empty).
    explicit VekException(const wchar_t* message);
    VekException(const VekException& other);
    VekException& operator=(const VekException& other);
    ~VekException() override;

    /// The request return code the exception stands for.
    int getCode() const { return m_code; }
    /// The message, owned by the exception.
    const wchar_t* getMessage() const { return m_message; }
    /// The message in UTF-8, so that a handler that catches std::exception
    /// logs the reason rather than the type.
    const char* what() const noexcept override;

    /// Longest message kept, in characters.
    static constexpr int kMaxMessage = 255;

protected:
    /// The code, empty message.
    explicit VekException(int code);
    /// The code and the message.
    VekException(int code, const wchar_t* message);

private:
    void setMessage(const wchar_t* message);

    wchar_t m_message[kMaxMessage + 1]{};
    char m_what[4 * kMaxMessage + 1]{};
    int m_code{-1};
};

/// A parameter is missing or of the wrong type; always code 1.
class VEK_EXPORT VekInvalidParameterException : public VekException {
public:
    explicit VekInvalidParameterException(const wchar_t* message);
    VekInvalidParameterException(const VekInvalidParameterException& other) = default;
    VekInvalidParameterException& operator=(const VekInvalidParameterException& other) = default;
    ~VekInvalidParameterException() override;
};
