package com.tarvo.runtime.apps;

import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/** Writes its arguments, each followed by a NUL, in UTF-8 to the file named by args.file. */
public final class ArgsToFile {
    private ArgsToFile() {
    }

    public static void main(String[] args) throws IOException {
        try (OutputStream out = new FileOutputStream(System.getProperty("args.file"))) {
            for (String arg : args) {
                out.write((arg == null ? "<null>" : arg).getBytes(StandardCharsets.UTF_8));
                out.write(0);
            }
        }
    }
}
