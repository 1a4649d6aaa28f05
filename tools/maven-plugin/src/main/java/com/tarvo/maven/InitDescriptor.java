package com.tarvo.maven;

import java.util.ArrayList;
import java.util.List;

/**
 * The descriptor tarvo:init writes, line for line what tarvo-pack init writes
 * (tools/pack/initdescriptor.cpp): every setting with a one-line comment, the next ones
 * commented out. examples/myapp/myapp.toml is the vector both sides are checked against.
 */
final class InitDescriptor {
    private InitDescriptor() {
    }

    static final class Facts {
        String jarName;                           // for the comments: "myapp.jar"
        String jarPath;                           // relative to the launcher's folder
        String serviceName;
        String displayName;
        String mainClass;
        String mainClassComment;                  // where the main class came from
        List<String> classPath = new ArrayList<>();
        String minVersion = "";                   // "" when the main class was not found
        boolean nameArgument;                     // write service.name-argument = false
        String runtimePath = "tarvo-runtime.jar";
    }

    /** The service name's words (split at "-", "_" and blanks) with capital initials. */
    static String displayNameOf(String serviceName) {
        StringBuilder shown = new StringBuilder();
        boolean wordStart = true;
        for (char c : serviceName.toCharArray()) {
            if (c == '-' || c == '_' || c == ' ') {
                if (shown.length() > 0 && shown.charAt(shown.length() - 1) != ' ') shown.append(' ');
                wordStart = true;
                continue;
            }
            shown.append(wordStart ? Character.toUpperCase(c) : c);
            wordStart = false;
        }
        String text = shown.toString().stripTrailing();
        return text.isEmpty() ? serviceName : text;
    }

    /** The Java version a class file of this major version needs: "1.8" up to Java 8. */
    static String javaVersionOfMajor(int major) {
        if (major <= 52) return "1." + (major < 45 ? 1 : major - 44);
        return Integer.toString(major - 44);
    }

    static String text(Facts f) {
        String exe = f.serviceName + ".exe";
        StringBuilder t = new StringBuilder();
        t.append("# The service ").append(f.serviceName).append(", written by tarvo-pack init from ").append(f.jarName)
                .append(".\n");
        t.append("# tarvo-pack build packs it into a launcher beside this file; paths are relative to that\n");
        t.append("# launcher's folder. Remove a # to use a setting; docs/descriptor-reference.md lists them all.\n");

        t.append("\n[service]\n");
        line(t, "name = " + basic(f.serviceName), "the Windows service name; /install OTHER installs another");
        line(t, "display-name = " + basic(f.displayName), "what the Services console shows");
        line(t, "restart = \"on-failure\"", "start the application again when it ends with an error");
        line(t, "console-log = 'logs\\console.log'", "what the JVM itself prints, such as why it could not start");
        if (f.nameArgument) line(t, "name-argument = false", "main gets its own arguments, not the service name first");
        line(t, "# account = \"virtual\"", "run as NT SERVICE\\" + f.serviceName + ", not LocalSystem, ...");
        line(t, "# writable = ['logs']", "... allowed to write here (below working-directory)");
        line(t, "# ready = \"health\"", "/start waits until the health check below passes");

        t.append("\n# [service.health]\n");
        line(t, "# tcp = \"127.0.0.1:8080\"", "healthy while the application accepts connections here");

        t.append("\n[launcher]\n");
        line(t, "kind = \"service\"", "/install sets automatic start");
        line(t, "# working-directory = \".\"", "the application's current folder; a service's: Windows'");

        t.append("\n[application]\n");
        line(t, "main-class = " + basic(f.mainClass), f.mainClassComment);
        line(t, "class-path = [", "searched in this order");
        line(t, "  { path = " + path(f.jarPath) + " },", "the application");
        for (String entry : f.classPath) line(t, "  { path = " + path(entry) + " },", "from the Class-Path of its manifest");
        line(t, "  { path = " + path(f.runtimePath) + " },", "the Java side of the launcher"
                + (f.runtimePath.equals("tarvo-runtime.jar") ? ", beside " + exe : ", copied there by tarvo:pack"));
        t.append("]\n");
        line(t, "# arguments = [\"--port\", \"8080\"]", "handed to main");

        t.append("\n[java]\n");
        if (f.minVersion.isEmpty()) {
            line(t, "# min-version = \"17\"", "the oldest Java the application runs on");
        } else {
            line(t, "min-version = " + basic(f.minVersion), "its main class is compiled for Java " + f.minVersion);
        }
        line(t, "search = [\"registry\", \"installed\", { env = \"JAVA_HOME\" }]", "where Java is looked for");
        line(t, "startup-cache = \"auto\"", "HotSpot's start-up cache, kept by the launcher");

        t.append("\n[jvm]\n");
        line(t, "# options = [\"-Xmx1g\"]", "options for the JVM");

        t.append("\n# [environment]\n");
        line(t, "# APP_HOME = '%TARVO_EXEDIR%'", "variables set before the JVM starts");

        t.append("\n[redirect]\n");
        line(t, "stdout = " + path("logs\\" + f.serviceName + ".log"), "System.out of the application");
        line(t, "stderr = " + path("logs\\" + f.serviceName + "-error.log"), "System.err of the application");
        return t.toString();
    }

    private static String basic(String text) {
        StringBuilder quoted = new StringBuilder("\"");
        for (char c : text.toCharArray()) {
            if (c == '"' || c == '\\') quoted.append('\\');
            quoted.append(c);
        }
        return quoted.append('"').toString();
    }

    private static String path(String text) {
        return text.indexOf('\'') < 0 ? "'" + text + "'" : basic(text);
    }

    private static void line(StringBuilder t, String setting, String comment) {
        final int column = 40;
        t.append(setting).append(" ".repeat(setting.length() + 2 <= column ? column - setting.length() : 2));
        t.append("# ").append(comment).append('\n');
    }
}
