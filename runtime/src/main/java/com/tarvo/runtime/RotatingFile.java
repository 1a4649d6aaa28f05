package com.tarvo.runtime;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A redirect file that does not grow past a size. When a write would take it past the size,
 * NAME becomes NAME.1 (NAME.1 becomes NAME.2 and so on, the oldest beyond the kept count is
 * deleted) and a new NAME starts.
 *
 * <p>Lines stay whole: the unfinished line at the end of the file moves into the new one, so a
 * line no longer than the size never spans two files; a longer one fills a file and goes on in
 * the next. Every byte is in a file as soon as it is written, as with a file that is not rotated:
 * the unfinished line is moved by copying it into the new file before it is cut from the old one.
 * Each write holds this object's lock, so the streams and threads that share the file take turns.
 */
final class RotatingFile extends OutputStream {
    private static final int COPY_CHUNK = 64 * 1024;

    private final File file;
    private final Path path;
    private final long maxSize;
    private final int keep;
    private OutputStream out; // null while the file could not be opened again
    private long size; // bytes in the file
    private long lineStart; // where its unfinished line starts: size when there is none
    private long rotateAt; // maxSize, or further on after a rotation that failed
    private String pendingReport; // written into the file at the next line start

    /**
     * Opens the file: appending continues its size, and what it holds counts as finished lines.
     * The exception names the file and the system's reason; a link at the name is refused.
     */
    RotatingFile(File file, long maxSize, int keep, boolean append) throws IOException {
        if (maxSize <= 0) throw new IllegalArgumentException("maxSize " + maxSize);
        if (keep < 0) throw new IllegalArgumentException("keep " + keep);
        this.file = file;
        this.path = file.toPath();
        this.maxSize = maxSize;
        this.keep = keep;
        out = NoLinkFile.open(file, append);
        size = append ? file.length() : 0;
        lineStart = size;
        rotateAt = maxSize;
    }

    /** The name of the n-th rotated file, NAME.n. */
    static Path rotated(Path path, int n) {
        return path.resolveSibling(path.getFileName() + "." + n);
    }

    @Override
    public void write(int b) throws IOException {
        write(new byte[] {(byte) b}, 0, 1);
    }

    @Override
    public synchronized void write(byte[] b, int off, int len) throws IOException {
        if (off < 0 || len < 0 || len > b.length - off) throw new IndexOutOfBoundsException();
        int end = off + len;
        while (off < end) {
            if (pendingReport != null && size == lineStart) writeReport();
            int piece = off;
            while (piece < end && b[piece] != '\n') piece++;
            boolean endsLine = piece < end;
            if (endsLine) piece++;
            off += writePiece(b, off, piece - off, endsLine);
        }
        if (pendingReport != null && size == lineStart) writeReport();
    }

    @Override
    public synchronized void close() throws IOException {
        if (out != null) out.close();
        out = null;
    }

    /** Writes the start of a piece of one line; the number of its bytes written. */
    private int writePiece(byte[] b, int off, int len, boolean endsLine) throws IOException {
        if (size + len <= rotateAt) {
            append(b, off, len, endsLine);
            return len;
        }
        long line = size - lineStart + len;
        if (line <= maxSize) {
            rotate(size - lineStart);
            append(b, off, len, endsLine);
            return len;
        }
        // A line longer than a whole file: this file is filled, the rest goes into the next.
        int fits = (int) Math.min(len, Math.max(0, rotateAt - size));
        if (fits > 0) append(b, off, fits, false);
        rotate(0);
        return fits;
    }

    private void append(byte[] b, int off, int len, boolean endsLine) throws IOException {
        // After a rotation that could not start the new file, it is tried again here.
        if (out == null) out = NoLinkFile.open(file, true);
        out.write(b, off, len);
        size += len;
        if (endsLine) lineStart = size;
    }

    /**
     * Starts a new file, taking along the last {@code carry} bytes of the current one (its
     * unfinished line). When the files cannot be renamed, writing goes on in the same file and
     * the next attempt comes after another maxSize bytes: nothing is lost, the file only grows.
     */
    private void rotate(long carry) throws IOException {
        long lineAt = size - carry;
        if (out != null) out.close();
        out = null;
        Path first = rotated(path, 1);
        try {
            makeRoomForTheFirst();
            Files.move(path, first);
        } catch (IOException e) {
            rotateAt = size + maxSize;
            pendingReport = "cannot rotate " + file + ": " + e;
            return;
        }
        size = 0;
        lineStart = 0;
        rotateAt = maxSize;
        out = NoLinkFile.open(file, false);
        if (carry > 0) {
            try {
                moveLine(first, lineAt, carry);
            } catch (IOException e) {
                // The line's start stays in the old file; what was copied is in the new one too.
                pendingReport = "cannot move the last line of " + first + " into " + file + ": " + e;
            }
        }
        if (keep == 0) {
            try {
                Files.deleteIfExists(first);
            } catch (IOException e) {
                pendingReport = "cannot delete " + first + ": " + e;
            }
        }
    }

    /**
     * Shifts NAME.1 and the files behind it up by one, as far as they follow each other
     * without a gap; when they reach the kept count, the last one is deleted first.
     */
    private void makeRoomForTheFirst() throws IOException {
        int last = Math.max(keep, 1);
        int free = 1;
        while (free <= last && Files.exists(rotated(path, free))) free++;
        if (free > last) {
            Files.delete(rotated(path, last));
            free = last;
        }
        for (int n = free - 1; n >= 1; n--) Files.move(rotated(path, n), rotated(path, n + 1));
    }

    /** Copies the line at {@code from} into the new file, then cuts it from {@code from}. */
    private void moveLine(Path from, long at, long length) throws IOException {
        try (RandomAccessFile old = new RandomAccessFile(from.toFile(), "rw")) {
            byte[] buffer = new byte[(int) Math.min(COPY_CHUNK, length)];
            old.seek(at);
            for (long left = length; left > 0;) {
                int n = old.read(buffer, 0, (int) Math.min(buffer.length, left));
                if (n < 0) throw new IOException(from + " ended before its last line was copied");
                out.write(buffer, 0, n);
                size += n;
                left -= n;
            }
            old.setLength(at);
        }
    }

    private void writeReport() throws IOException {
        byte[] line = ("tarvo-runtime: " + pendingReport + System.lineSeparator()).getBytes(Charset.defaultCharset());
        pendingReport = null;
        append(line, 0, line.length, true);
        // The report does not count: the next rotation still comes after as much output.
        rotateAt += line.length;
    }
}
