package com.zandorium.runtime.installer.platform.win32;

/**
 * The installer flavor's platform class as the winjvm tests play it: the launcher tells
 * it whether the helper library registered its natives, and the helper library binds
 * the two natives.
 */
public final class Common {
    private Common() {
    }

    public static void initFromLauncher(boolean registered) {
        System.out.println("initFromLauncher " + registered);
    }

    public static native boolean isAdmin();

    public static native int getProcessId();
}
