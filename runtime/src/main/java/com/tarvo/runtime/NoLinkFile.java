package com.tarvo.runtime;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Opens a redirect file for writing without following a link in its place: the service may
 * write as LocalSystem, and a link planted where its file goes would have it write into any
 * file its planter chooses.
 */
final class NoLinkFile {
    private NoLinkFile() {}

    /** Appends to the file or starts it empty; a link at its name is refused, naming the file. */
    static OutputStream open(File file, boolean append) throws IOException {
        Path path = file.toPath();
        if (Files.isSymbolicLink(path)) throw new IOException(file + " (a link is not followed)");
        OpenOption[] options = {StandardOpenOption.CREATE, StandardOpenOption.WRITE,
            append ? StandardOpenOption.APPEND : StandardOpenOption.TRUNCATE_EXISTING, LinkOption.NOFOLLOW_LINKS};
        try {
            return Files.newOutputStream(path, options);
        } catch (IOException e) {
            // One placed after the check above fails the open itself.
            if (Files.isSymbolicLink(path)) throw new IOException(file + " (a link is not followed)", e);
            throw new IOException(file + " (" + e.getMessage() + ")", e);
        }
    }
}
