// The commands and steps that only a user account with a password needs: asking for
// the password and handing it to the Service Control Manager, the right to log on as a
// service, /change-password, and /configure-access, which the installer package runs
// once it has registered the service.
#pragma once
#include <windows.h>

#include "accountrights.h"
#include "password.h"
#include "serviceaccess.h"

// The password of a user account, asked for on the console or read from standard
// input; false after saying how to give one to `command` ("install").
bool obtainPassword(const char* account, const char* command, Password& password);

// Once its service exists: hands the password to the Service Control Manager and
// grants the account the right to log on as a service (saying so); false with the
// failure line.
bool setUpUserAccount(SC_HANDLE service, const RegisteredAccount& account, const AccountSid& sid,
                      const Password& password, char (&failure)[failureLineSize]);

// Asks for the password of the user account the installed service runs under and
// hands it to the Service Control Manager.
int changePassword();

// Grants the installed service's user account the right to log on as a service and
// sets the controllers and the token as /install does.
int configureAccess();
