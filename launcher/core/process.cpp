#include "process.h"

char serviceName[textBufferSize];
bool javaRunsAsService = false;
bool noRedirection = false;
FatalAudience fatalAudience = FatalAudience::User;
bool guiErrorMode = true;
LauncherFlavor flavor = LauncherFlavor::Installer;
char workDir[textBufferSize];
uint32_t unextractedPosition = 0;
SelectedJvm selectedJvm;
char semaphoreName[textBufferSize];
