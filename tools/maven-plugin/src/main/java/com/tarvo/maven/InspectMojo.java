package com.tarvo.maven;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;

import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;

/** Prints a packed launcher's block as a descriptor, as tarvo-pack inspect does. */
@Mojo(name = "inspect", requiresProject = false, threadSafe = true)
public class InspectMojo extends AbstractMojo {
    /** The packed launcher. */
    @Parameter(property = "tarvo.file", required = true)
    private File file;

    /** Writes the descriptor here instead of printing it. */
    @Parameter(property = "tarvo.output")
    private File output;

    /** Writes the included files below this folder; `source` then points at them. */
    @Parameter(property = "tarvo.extract")
    private File extract;

    @Override
    public void execute() throws MojoExecutionException, MojoFailureException {
        byte[] image;
        Block.Packed packed;
        try {
            image = Files.readAllBytes(file.toPath());
            packed = Block.read(image);
        } catch (IOException e) {
            throw new MojoFailureException("cannot read " + file + ": " + e.getMessage(), e);
        } catch (Block.Refused e) {
            throw new MojoFailureException(file + ": " + e.getMessage(), e);
        }
        Path descriptorDir = (output == null ? Path.of("") : output.toPath().toAbsolutePath().getParent()).toAbsolutePath();
        Map<String, Block.IncludedFile> bySource = new HashMap<>();
        String text = Describe.inspect(image, packed.block, f -> {
            String source = sourceFor(f, descriptorDir);
            bySource.put(source, f);
            return source;
        });
        noteRebuild(text, bySource, Arrays.copyOfRange(image, (int) packed.start, (int) packed.filesEnd));

        try {
            if (extract != null) {
                // A block from elsewhere may name any path; only places below the folder are
                // written, and nothing is written when one name is refused.
                for (Block.IncludedFile f : packed.block.files) {
                    // The launcher's own rule: also no device names, which Windows opens anywhere.
                    String why = Text.includedFileNameProblem(f.name);
                    if (why != null) throw new MojoFailureException("included file \"" + f.name + "\" " + why + "; not written");
                }
                for (Block.IncludedFile f : packed.block.files) {
                    Path path = onDisk(f);
                    Files.createDirectories(path.getParent());
                    writeNew(path, f.content);
                }
            } else if (!packed.block.files.isEmpty()) {
                getLog().warn(packed.block.files.size() + " included file(s) not written; set tarvo.extract to write them");
            }
            if (output == null) {
                PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
                out.print(text);
                out.flush();
            } else {
                writeNew(output.toPath(), text.getBytes(StandardCharsets.UTF_8));
            }
        } catch (IOException e) {
            throw new MojoExecutionException("cannot write: " + e.getMessage(), e);
        }
    }

    private Path onDisk(Block.IncludedFile f) {
        return (extract == null ? Path.of("") : extract.toPath()).resolve(f.name.replace('\\', '/'));
    }

    private String sourceFor(Block.IncludedFile f, Path descriptorDir) {
        if (extract == null) return f.name.replace('\\', '/');
        return descriptorDir.relativize(onDisk(f).toAbsolutePath()).toString().replace(File.separatorChar, '/');
    }

    // Building the descriptor must give the block back byte for byte; say so when it cannot.
    private void noteRebuild(String text, Map<String, Block.IncludedFile> bySource, byte[] stored) {
        try {
            Block rebuilt = Descriptor.read(text.getBytes(StandardCharsets.UTF_8), (source, reason) -> {
                Block.IncludedFile f = bySource.get(source);
                if (f == null) reason[0] = source + " is not one of the launcher's files";
                return f == null ? null : f.content;
            });
            if (!Arrays.equals(rebuilt.serialize(), stored))
                getLog().warn("this block was not written by tarvo-pack build (record order, repeated keys or header); building the "
                        + "descriptor gives the same settings in different bytes");
        } catch (Descriptor.Invalid e) {
            for (Settings.Problem p : e.problems)
                getLog().warn("the descriptor needs editing before it builds: line " + p.at.line + ": " + p.reason);
        } catch (Block.Refused e) {
            getLog().warn("the descriptor needs editing before it builds: " + e.getMessage());
        }
    }

    // Written new beside the target and renamed over it.
    private static void writeNew(Path path, byte[] bytes) throws IOException {
        Path partial = path.resolveSibling(path.getFileName() + ".partial");
        Files.deleteIfExists(partial);
        Files.write(partial, bytes, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        Files.move(partial, path, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }
}
