package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class LauncherSettingsTest {
    @Test
    void fiveSettingsThenTheApplicationsArguments() {
        LauncherSettings s = LauncherSettings.parse(new String[] {"true", "com/quendro/server/ServerMain",
            "${installer:sys.tempDir}\\quendro_error.log", "", "true", "Quendro", "-x", "a b"});
        assertTrue(s.guiLauncher);
        assertEquals("com.quendro.server.ServerMain", s.mainClass);
        assertEquals("${installer:sys.tempDir}\\quendro_error.log", s.errorFile);
        assertEquals("", s.outputFile);
        assertTrue(s.append);
        assertArrayEquals(new String[] {"Quendro", "-x", "a b"}, s.applicationArguments);
    }

    @Test
    void exactlyFiveSettingsLeaveNoApplicationArguments() {
        LauncherSettings s = LauncherSettings.parse(new String[] {"false", "a.B", null, null, "false"});
        assertFalse(s.guiLauncher);
        assertFalse(s.append);
        assertEquals("", s.errorFile);
        assertEquals("", s.outputFile);
        assertEquals(0, s.applicationArguments.length);
    }

    @ParameterizedTest(name = "{0} arguments")
    @ValueSource(ints = {-1, 0, 1, 4})
    void fewerThanFiveAreRefusedNamingTheCount(int count) {
        String[] args = count < 0 ? null : new String[count];
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> LauncherSettings.parse(args));
        assertEquals("WinLauncher expects 5 launcher settings (GUI flag, main class, error file, output file, "
                + "append flag) before the application's arguments, but got " + Math.max(count, 0) + " argument(s)",
                e.getMessage());
    }
}
