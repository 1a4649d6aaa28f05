package com.tarvo.runtime;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.util.ArrayList;
import java.util.List;

/**
 * Sends System.err and System.out into the files the launcher names. The launcher leaves
 * references such as {@code ${installer:sys.tempDir}} unexpanded; they are resolved here.
 */
final class Redirects {
    static final String NO_REDIRECT_PROPERTY = "zandorium.noRedir";
    static final String TEMP_DIR_REFERENCE = "${installer:sys.tempDir}";
    static final String MAX_SIZE_PROPERTY = "tarvo.redirect.maxSize";
    static final String KEEP_PROPERTY = "tarvo.redirect.keep";
    static final int DEFAULT_KEEP = 5;

    /** When the redirect files are rotated: maxSize 0 is never. */
    static final class Rotation {
        final long maxSize;
        final int keep;

        Rotation(long maxSize, int keep) {
            this.maxSize = maxSize;
            this.keep = keep;
        }
    }

    /** A redirect file name that holds a reference the runtime does not know. */
    static final class UnknownReferenceException extends Exception {
        private static final long serialVersionUID = 1L;
        final String reference;

        UnknownReferenceException(String reference, String path) {
            super("unknown reference " + reference + " in " + path);
            this.reference = reference;
        }
    }

    private Redirects() {
    }

    /** Applies the launcher's redirect settings unless the console run asked for none. */
    static void apply(LauncherSettings settings) {
        if (Boolean.parseBoolean(System.getProperty(NO_REDIRECT_PROPERTY))) return;
        List<String> problems = new ArrayList<String>();
        Rotation rotation = rotation(problems);
        PrintStream err = open("System.err", settings.errorFile, settings.append, rotation, null, null, problems);
        PrintStream out = open("System.out", settings.outputFile, settings.append, rotation, settings.errorFile, err,
                problems);
        if (err != null) System.setErr(err);
        if (out != null) System.setOut(out);
        // Reported after redirecting, so that a service's report lands in its error file
        // when that one could be opened.
        for (String problem : problems) System.err.println(problem);
    }

    /**
     * The rotation the launcher passed: a size in bytes and the number of rotated files kept.
     * A value that is not such a number is reported; a bad size means no rotation, a bad count
     * the default.
     */
    static Rotation rotation(List<String> problems) {
        String size = System.getProperty(MAX_SIZE_PROPERTY, "");
        if (size.isEmpty()) return new Rotation(0, DEFAULT_KEEP);
        long maxSize = parseCount(size, Long.MAX_VALUE);
        if (maxSize < 0) {
            problems.add("tarvo-runtime: the redirect files are not rotated: " + MAX_SIZE_PROPERTY + " is \"" + size
                    + "\", not a number of bytes");
            return new Rotation(0, DEFAULT_KEEP);
        }
        String count = System.getProperty(KEEP_PROPERTY, "");
        long keep = count.isEmpty() ? DEFAULT_KEEP : parseCount(count, Integer.MAX_VALUE);
        if (keep < 0) {
            problems.add("tarvo-runtime: " + KEEP_PROPERTY + " is \"" + count + "\", not a number of files; "
                    + DEFAULT_KEEP + " rotated files are kept");
            keep = DEFAULT_KEEP;
        }
        return new Rotation(maxSize, (int) keep);
    }

    /** Decimal digits up to max as a number; -1 for anything else. */
    private static long parseCount(String text, long max) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c < '0' || c > '9') return -1;
        }
        try {
            long value = Long.parseLong(text);
            return value <= max ? value : -1;
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /**
     * Resolves the references in a redirect file name and, where the platform separates
     * with '/', turns the Windows separators of the launcher's configuration into '/'.
     */
    static String resolve(String path) throws UnknownReferenceException {
        StringBuilder result = new StringBuilder();
        int pos = 0;
        while (pos < path.length()) {
            int start = path.indexOf("${", pos);
            if (start < 0) {
                result.append(path, pos, path.length());
                break;
            }
            result.append(path, pos, start);
            int end = path.indexOf('}', start);
            if (end < 0) throw new UnknownReferenceException(path.substring(start), path);
            String reference = path.substring(start, end + 1);
            if (!reference.equals(TEMP_DIR_REFERENCE)) throw new UnknownReferenceException(reference, path);
            pos = end + 1;
            result.append(tempDir(pos < path.length() && isSeparator(path.charAt(pos))));
        }
        String resolved = result.toString();
        return File.separatorChar == '/' ? resolved.replace('\\', '/') : resolved;
    }

    /** Java's temporary directory; without separators at its end when a separator follows. */
    private static String tempDir(boolean separatorFollows) {
        String dir = System.getProperty("java.io.tmpdir", "");
        if (!separatorFollows) return dir;
        int end = dir.length();
        while (end > 0 && isSeparator(dir.charAt(end - 1))) end--;
        return dir.substring(0, end);
    }

    private static boolean isSeparator(char c) {
        return c == '\\' || c == '/';
    }

    /**
     * Opens one redirect file; null when the stream stays where it was (no file named, or a
     * problem, which is added to problems). A file that is the same as sharedName reuses
     * shared, so that both streams write into one file without overwriting each other.
     */
    private static PrintStream open(String stream, String name, boolean append, Rotation rotation,
            String sharedName, PrintStream shared, List<String> problems) {
        if (name.isEmpty()) return null;
        String path;
        try {
            path = resolve(name);
        } catch (UnknownReferenceException e) {
            problems.add("tarvo-runtime: " + stream + " is not redirected: " + e.getMessage());
            return null;
        }
        File file = new File(path).getAbsoluteFile();
        if (shared != null && sameFile(file, sharedName)) return shared;
        File parent = file.getParentFile();
        if (parent != null && !parent.isDirectory() && !parent.mkdirs() && !parent.isDirectory()) {
            problems.add("tarvo-runtime: " + stream + " is not redirected: cannot create the directory " + parent);
            return null;
        }
        try {
            // Unbuffered below an auto-flushing PrintStream: every print reaches the file at
            // once, so nothing is lost however the process ends.
            OutputStream target = rotation.maxSize > 0
                    ? new RotatingFile(file, rotation.maxSize, rotation.keep, append)
                    : NoLinkFile.open(file, append);
            return new PrintStream(target, true, Charset.defaultCharset().name());
        } catch (IOException e) {
            // The message names the file and the system's reason.
            problems.add("tarvo-runtime: " + stream + " is not redirected: cannot open " + e.getMessage());
            return null;
        }
    }

    private static boolean sameFile(File file, String otherName) {
        File other;
        try {
            other = new File(resolve(otherName)).getAbsoluteFile();
        } catch (UnknownReferenceException e) {
            return false;
        }
        try {
            return file.getCanonicalFile().equals(other.getCanonicalFile());
        } catch (IOException e) {
            return file.equals(other);
        }
    }
}
