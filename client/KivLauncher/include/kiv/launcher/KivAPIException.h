#pragma once
// The one error type of the client API. Every client-API operation returns
// normally or throws a KivAPIException (or one of its kinds); callers read the
// message and the code directly. Thrown by value, caught by reference.

#include <exception>

class KivAPIException : public std::exception {
public:
    /// Longest message kept, in characters; longer texts are cut.
    static constexpr int kMaxMessage = 255;

    /// Code -1, empty message.
    KivAPIException();
    /// The code, empty message.
    explicit KivAPIException(int code);
    /// Code -1 and the message (null gives empty).
    explicit KivAPIException(const wchar_t* message);
    /// The code and the message.
    KivAPIException(int code, const wchar_t* message);
    KivAPIException(const KivAPIException& other) = default;
    KivAPIException& operator=(const KivAPIException& other) = default;
    ~KivAPIException() override;

    /// The human-readable text, at most kMaxMessage characters.
    const wchar_t* getMessage() const { return m_message; }
    /// The error code; -1 when none was given.
    int getCode() const { return m_code; }

private:
    void setMessage(const wchar_t* message);

    wchar_t m_message[kMaxMessage + 1]{};
    int m_code{-1};
};
