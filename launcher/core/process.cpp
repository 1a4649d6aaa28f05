#include "process.h"

char serviceName[textBufferSize];
bool isService = false;
bool noRedirection = false;
