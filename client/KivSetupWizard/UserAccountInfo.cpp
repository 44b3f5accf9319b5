#include "kiv/setupwizard/UserAccountInfo.h"

UserAccountInfo::~UserAccountInfo() { wipePassword(); }

void UserAccountInfo::setAccountLogin(const std::wstring& login)
{
    if (&login != &loginText())
        setLogin(login);
}

void UserAccountInfo::setAccountPassword(const std::wstring& password)
{
    // getPassword gives a copy, so only an equal text can be "the same".
    if (password != getPassword())
        setPassword(password);
}
