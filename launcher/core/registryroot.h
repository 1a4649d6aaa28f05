// The key under HKEY_LOCAL_MACHINE where the launcher keeps what outlives a run: service
// priorities, the running instances, the JVMs it found. A string literal, so the keys
// below it are written as "TARVO_REGISTRY_ROOT "name"".
#pragma once

#define TARVO_REGISTRY_ROOT "SOFTWARE\\korvel-software\\tarvo\\"
