package com.zandorium.runtime.launcher;

import com.zandorium.runtime.installer.platform.win32.Common;

/**
 * The installer flavor's launcher class as the winjvm tests play it: prints how many
 * arguments it got and calls the natives the helper library binds, comparing the process
 * id they give with the JVM's own.
 */
public final class WinLauncher {
    private WinLauncher() {
    }

    public static void main(String[] args) {
        System.out.println("installer main, " + args.length + " arguments");
        try {
            int pid = Common.getProcessId();
            System.out.println("natives: same process " + (pid == ProcessHandle.current().pid()) + ", admin "
                    + Common.isAdmin());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("natives unbound");
        }
    }
}
