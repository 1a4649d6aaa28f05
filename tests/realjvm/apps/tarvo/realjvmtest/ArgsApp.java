package tarvo.realjvmtest;

import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

/**
 * The application of the real-JVM tests: prints its arguments, one line each, and the
 * system properties named in app.props (comma-separated), on System.out in UTF-8; then
 * throws when app.throw is set, or calls System.exit(app.exit) when that is set.
 */
public final class ArgsApp {
    private ArgsApp() {
    }

    public static void main(String[] args) {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        out.println("args=" + args.length);
        for (int i = 0; i < args.length; i++) out.println("arg[" + i + "]=" + args[i]);
        String props = System.getProperty("app.props", "");
        for (String name : props.split(",")) {
            if (!name.isEmpty()) out.println("prop " + name + "=" + System.getProperty(name));
        }
        String thrown = System.getProperty("app.throw");
        if (thrown != null) throw new IllegalStateException(thrown);
        String exit = System.getProperty("app.exit");
        if (exit != null) System.exit(Integer.parseInt(exit));
    }
}
