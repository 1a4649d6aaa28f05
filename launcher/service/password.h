// The password of a user account the service runs under: asked for when /install or
// /change-password needs it, handed to the Service Control Manager (which keeps it as
// an LSA secret) and wiped. It is never logged, stored or passed on a command line.
#pragma once
#include <cstddef>

// A password in memory that is wiped when it goes.
class Password {
public:
    Password() = default;
    ~Password() { wipe(); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    // The longest password Windows accepts for an account.
    static constexpr size_t longest = 256;

    const wchar_t* text() const { return text_; }
    bool empty() const { return text_[0] == 0; }
    void wipe();

private:
    friend bool askPassword(const char* account, Password& password, bool& tooLong);
    wchar_t text_[longest + 1] = {};
};

// On a console: asks "Password for ACCOUNT:" and reads a line without showing it.
// Otherwise reads one line of standard input (UTF-8, or the ANSI code page when it is
// no UTF-8). False when no line came (empty, or the input ended) or it was longer than
// `Password::longest` characters (`tooLong`).
bool askPassword(const char* account, Password& password, bool& tooLong);
