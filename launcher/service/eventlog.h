// The service's trail in the Windows Event Log, where administrators look first: an
// event source in the Application log named after the service, whose texts come from
// the message table built into this executable (service/events.mc).
#pragma once
#include <windows.h>

#include <initializer_list>

// The source's registry key, with this executable as its message file; false (and
// logged) when it cannot be written.
bool registerEventSource(const char* name);
// Removes the key again; false (and logged) when it existed and stays.
bool removeEventSource(const char* name);

// Reports event `id` (one of events.mc's) of `type` (EVENTLOG_ERROR_TYPE, ...) under
// the service's name, with the numbers as the message's insertion strings.
void reportServiceEvent(WORD type, DWORD id, std::initializer_list<long long> numbers);
// The same with texts as the insertion strings.
void reportServiceEventTexts(WORD type, DWORD id, std::initializer_list<const wchar_t*> texts);
