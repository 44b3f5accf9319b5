#pragma once
// The media library's "ListAccountInfo" answer, read in one place for every
// module that needs the accounts: one element per account, each an array of
// three texts [login, Windows login, password]. The answer carries passwords,
// so it is read where it lies (no copy of a text is made on the way) and
// wiped by its holder before it is freed.

#include "kiv/platform/OleAuto.h"

#include <functional>
#include <string>
#include <vector>

/// The texts of the errors of AccountInfoAnswer, for a reader whose messages
/// are its own; one left null is the reader's own.
struct AccountInfoErrors {
    /// The answer holds no account list, or it is not an array.
    const wchar_t* list{nullptr};
    /// A row is not an array of at least 3 elements.
    const wchar_t* account{nullptr};
    /// A login is neither a text nor empty.
    const wchar_t* login{nullptr};
    /// A password is neither a text nor empty.
    const wchar_t* password{nullptr};
};

class AccountInfoAnswer {
public:
    /// One account, the three texts of its row. The password is overwritten
    /// when the account is destroyed.
    struct Account {
        std::wstring login;
        std::wstring password;
        /// The Windows login the account maps to (element 1).
        std::wstring windowsLogin;

        Account() = default;
        Account(std::wstring login, std::wstring password, std::wstring windowsLogin = std::wstring());
        Account(const Account&) = default;
        Account(Account&&) = default;
        Account& operator=(const Account&) = default;
        Account& operator=(Account&&) = default;
        ~Account();
    };

    using Errors = AccountInfoErrors;

    /// Gives each account of result (a request's out-parameters, the list
    /// at element 0) to each, in the library's order, until each answers
    /// false. Throws VekInvalidParameterException when the list is missing
    /// or not an array, or at the first row that is not an array of at least
    /// 3 elements or whose login or password is neither a text nor empty
    /// (the rows before it have been given); the message names positions and
    /// types ("Element is not a string" for a text), never a value.
    static void visit(const VARIANT& result, const std::function<bool(const Account&)>& each,
                      const Errors& errors = Errors());

    /// visit for the account list itself (element 0 of the out-parameters).
    static void visitList(const VARIANT& list, const std::function<bool(const Account&)>& each,
                          const Errors& errors = Errors());

    /// All the accounts of result, or the first error of visit.
    static std::vector<Account> read(const VARIANT& result);

    /// Overwrites, in place, every text of value (an answer or any part of
    /// it, arrays of VARIANTs or texts at any depth) before it is freed.
    static void wipe(VARIANT& value);
};
