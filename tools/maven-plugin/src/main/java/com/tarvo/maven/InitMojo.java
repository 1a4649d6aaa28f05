package com.tarvo.maven;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.jar.JarFile;
import java.util.jar.Manifest;
import java.util.zip.ZipEntry;

import org.apache.maven.artifact.Artifact;
import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;
import org.apache.maven.plugins.annotations.ResolutionScope;
import org.apache.maven.project.MavenProject;

/**
 * Writes the descriptor of the project's service, as tarvo-pack init does for a jar: the
 * project's jar, its runtime dependencies and tarvo-runtime.jar in the jar folder tarvo:pack
 * fills, the main class from the jar's manifest or tarvo.mainClass, the Java version its
 * class file needs. Never overwrites a file.
 */
@Mojo(name = "init", requiresDependencyResolution = ResolutionScope.RUNTIME, threadSafe = true)
public class InitMojo extends AbstractMojo {
    /** The class whose main method starts the application; by default the jar manifest's Main-Class. */
    @Parameter(property = "tarvo.mainClass")
    private String mainClass;

    /** The service name. */
    @Parameter(property = "tarvo.name", defaultValue = "${project.artifactId}", required = true)
    private String name;

    /** The descriptor to write; by default src/main/tarvo/NAME.toml. */
    @Parameter(property = "tarvo.output")
    private File output;

    /** The folder beside the launcher that tarvo:pack copies the jars into. */
    @Parameter(property = "tarvo.libDirectory", defaultValue = "lib", required = true)
    private String libDirectory;

    @Parameter(defaultValue = "${project}", readonly = true, required = true)
    private MavenProject project;

    @Override
    public void execute() throws MojoExecutionException, MojoFailureException {
        File jar = project.getArtifact().getFile();
        if (jar == null || !jar.isFile())
            jar = new File(project.getBuild().getDirectory(), project.getBuild().getFinalName() + ".jar");
        InitDescriptor.Facts facts = new InitDescriptor.Facts();
        String folder = libDirectory.replace('/', '\\') + "\\";
        facts.jarName = jar.getName();
        facts.jarPath = folder + jar.getName();
        facts.serviceName = name;
        facts.displayName = InitDescriptor.displayNameOf(name);
        facts.mainClass = mainClass == null ? "" : mainClass;
        facts.mainClassComment = "named by tarvo.mainClass";
        facts.nameArgument = Settings.find("service", "name-argument") != null;
        facts.runtimePath = folder + "tarvo-runtime.jar";
        for (Artifact dependency : project.getArtifacts())
            if (dependency.getArtifactHandler().isAddedToClasspath() && dependency.getFile() != null)
                facts.classPath.add(folder + dependency.getFile().getName());

        byte[] mainBytes = null;
        String entry = null;
        if (jar.isFile()) {
            try (JarFile opened = new JarFile(jar)) {
                Manifest manifest = opened.getManifest();
                String fromManifest = manifest == null ? null : manifest.getMainAttributes().getValue("Main-Class");
                if (facts.mainClass.isEmpty() && fromManifest != null) {
                    facts.mainClass = fromManifest.trim();
                    facts.mainClassComment = "from the manifest of " + jar.getName();
                }
                entry = facts.mainClass.replace('.', '/') + ".class";
                ZipEntry found = opened.getEntry(entry);
                if (found != null) {
                    try (InputStream in = opened.getInputStream(found)) {
                        mainBytes = in.readNBytes(8);
                    }
                }
            } catch (IOException e) {
                throw new MojoFailureException("cannot read " + jar + ": " + e.getMessage(), e);
            }
        } else {
            getLog().warn(jar + " is not built yet: run tarvo:init after package for its manifest");
        }
        if (facts.mainClass.isEmpty())
            throw new MojoFailureException(facts.jarName + " names no Main-Class in its manifest: name the class whose "
                    + "main method starts the application with -Dtarvo.mainClass");
        Path classes = Path.of(project.getBuild().getOutputDirectory(), facts.mainClass.replace('.', '/') + ".class");
        try {
            if (mainBytes == null && Files.isRegularFile(classes)) mainBytes = Files.readAllBytes(classes);
        } catch (IOException e) {
            throw new MojoFailureException("cannot read " + classes + ": " + e.getMessage(), e);
        }
        if (mainBytes != null && mainBytes.length >= 8 && (mainBytes[0] & 0xFF) == 0xCA && (mainBytes[1] & 0xFF) == 0xFE
                && (mainBytes[2] & 0xFF) == 0xBA && (mainBytes[3] & 0xFF) == 0xBE) {
            facts.minVersion = InitDescriptor.javaVersionOfMajor((mainBytes[6] & 0xFF) << 8 | (mainBytes[7] & 0xFF));
        } else {
            getLog().warn(facts.mainClass + " is not a class of the project: set java.min-version to the oldest Java it needs");
        }

        String text = InitDescriptor.text(facts);
        try {
            Descriptor.read(text.getBytes(StandardCharsets.UTF_8), (source, reason) -> null);
        } catch (Descriptor.Invalid e) {
            throw new MojoFailureException("the descriptor for " + name + " would not build: " + e.getMessage());
        }
        Path target = output != null ? output.toPath()
                : project.getBasedir().toPath().resolve("src/main/tarvo").resolve(name + ".toml");
        try {
            Files.createDirectories(target.toAbsolutePath().getParent());
            Files.write(target, text.getBytes(StandardCharsets.UTF_8), StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE);
        } catch (FileAlreadyExistsException e) {
            throw new MojoFailureException(target + " exists: tarvo:init never overwrites a file; remove it or name "
                    + "another with -Dtarvo.output");
        } catch (IOException e) {
            throw new MojoExecutionException("cannot write " + target + ": " + e.getMessage(), e);
        }
        getLog().info("Wrote " + target + " for the service " + name + " (main class " + facts.mainClass
                + "). Next: tarvo:pack with <descriptor>" + target + "</descriptor>");
    }
}
