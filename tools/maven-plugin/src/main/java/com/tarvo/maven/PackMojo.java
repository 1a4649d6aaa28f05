package com.tarvo.maven;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

import org.apache.maven.artifact.Artifact;
import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugin.descriptor.PluginDescriptor;
import org.apache.maven.plugins.annotations.Component;
import org.apache.maven.plugins.annotations.LifecyclePhase;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;
import org.apache.maven.plugins.annotations.ResolutionScope;
import org.apache.maven.project.MavenProject;
import org.codehaus.plexus.configuration.PlexusConfiguration;
import org.eclipse.aether.RepositorySystem;
import org.eclipse.aether.RepositorySystemSession;
import org.eclipse.aether.artifact.DefaultArtifact;
import org.eclipse.aether.repository.RemoteRepository;
import org.eclipse.aether.resolution.ArtifactRequest;
import org.eclipse.aether.resolution.ArtifactResolutionException;

/**
 * Writes the configured launcher: the generic launcher (published beside this plugin) with
 * the configuration block of a descriptor, the same bytes tarvo-pack build writes, and the
 * application's jars in a folder beside it.
 */
@Mojo(name = "pack", defaultPhase = LifecyclePhase.PACKAGE, requiresDependencyResolution = ResolutionScope.RUNTIME,
        threadSafe = true)
public class PackMojo extends AbstractMojo {
    /** The TOML descriptor, as tarvo-pack build reads it. */
    @Parameter(property = "tarvo.descriptor")
    private File descriptor;

    /** The descriptor's settings as XML, when there is no descriptor file. */
    @Parameter
    private PlexusConfiguration settings;

    /** Where the launcher and the jar folder go. */
    @Parameter(property = "tarvo.outputDirectory", defaultValue = "${project.build.directory}", required = true)
    private File outputDirectory;

    /** The launcher's file name; default: the descriptor's name, or the artifactId, with ".exe". */
    @Parameter(property = "tarvo.launcherName")
    private String launcherName;

    /** The folder beside the launcher that receives the jars; empty: copy none. */
    @Parameter(property = "tarvo.libDirectory", defaultValue = "lib")
    private String libDirectory;

    /** Copies the project's own jar and its runtime dependencies into the jar folder. */
    @Parameter(property = "tarvo.copyDependencies", defaultValue = "true")
    private boolean copyDependencies;

    /** Copies tarvo-runtime.jar, the launcher's Java side (published beside this plugin), into the jar folder. */
    @Parameter(property = "tarvo.copyRuntime", defaultValue = "true")
    private boolean copyRuntime;

    /** Appends every copied jar, as { path = 'lib\NAME.jar' }, to application.class-path. */
    @Parameter(property = "tarvo.addClassPath", defaultValue = "false")
    private boolean addClassPath;

    /**
     * java.startup-cache where the settings do not give it: "auto" lets the launcher keep
     * HotSpot's start-up cache; "off", or empty to leave the launcher's default ("off").
     */
    @Parameter(property = "tarvo.startupCache", defaultValue = "auto")
    private String startupCache;

    /** A generic launcher to use instead of the one published beside this plugin. */
    @Parameter(property = "tarvo.launcher")
    private File launcher;

    @Parameter(property = "tarvo.skip", defaultValue = "false")
    private boolean skip;

    @Parameter(defaultValue = "${project}", readonly = true, required = true)
    private MavenProject project;

    @Parameter(defaultValue = "${plugin}", readonly = true, required = true)
    private PluginDescriptor plugin;

    @Parameter(defaultValue = "${repositorySystemSession}", readonly = true, required = true)
    private RepositorySystemSession repositorySession;

    @Parameter(defaultValue = "${project.remotePluginRepositories}", readonly = true, required = true)
    private List<RemoteRepository> pluginRepositories;

    @Component
    private RepositorySystem repositorySystem;

    @Override
    public void execute() throws MojoExecutionException, MojoFailureException {
        if (skip) {
            getLog().info("Skipping: tarvo.skip is set");
            return;
        }
        if (descriptor == null && settings == null)
            throw new MojoFailureException("tarvo:pack needs <descriptor> (a TOML file) or <settings>");
        if (descriptor != null && settings != null)
            throw new MojoFailureException("tarvo:pack takes <descriptor> or <settings>, not both");

        // The jars are named first and copied only once the descriptor is valid.
        Map<String, File> jars = jarsToCopy();
        Toml.Table root;
        String origin;
        if (descriptor != null) {
            origin = descriptor.getPath();
            try {
                root = Toml.parse(Files.readAllBytes(descriptor.toPath()));
            } catch (IOException e) {
                throw new MojoFailureException("cannot read " + descriptor + ": " + e.getMessage(), e);
            } catch (Toml.SyntaxError e) {
                throw failure(origin, new Descriptor.Invalid(List.of(new Settings.Problem(e.at, e.getMessage()))));
            }
        } else {
            origin = project.getFile() != null ? project.getFile().getPath() : "pom.xml";
            try {
                root = XmlSettings.read(settings, "<configuration><settings>");
            } catch (Descriptor.Invalid e) {
                throw failure(origin, e);
            }
        }
        if (addClassPath) appendClassPath(root, new ArrayList<>(jars.keySet()));
        if (startupCache != null && !startupCache.isEmpty()) defaultValue(root, "java", "startup-cache", startupCache);

        Path base = descriptor != null ? descriptor.getAbsoluteFile().getParentFile().toPath() : project.getBasedir().toPath();
        Block block;
        try {
            block = Descriptor.read(root, (source, reason) -> readSource(base, source, reason));
        } catch (Descriptor.Invalid e) {
            throw failure(origin, e);
        }
        File generic = launcher != null ? launcher : resolve("launcher", "exe");
        copy(jars);
        Path output = outputDirectory.toPath().resolve(launcherName());
        try {
            byte[] packed = block.pack(Files.readAllBytes(generic.toPath()));
            Files.createDirectories(output.getParent());
            // Written new beside the target and renamed over it: a failure never leaves half a launcher.
            Path partial = output.resolveSibling(output.getFileName() + ".partial");
            Files.deleteIfExists(partial);
            Files.write(partial, packed, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
            Files.move(partial, output, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } catch (Block.Refused e) {
            throw new MojoFailureException(generic + ": " + e.getMessage(), e);
        } catch (IOException e) {
            throw new MojoExecutionException("cannot write " + output + ": " + e.getMessage(), e);
        }
        getLog().info("Packed " + output);
    }

    private MojoFailureException failure(String origin, Descriptor.Invalid invalid) {
        String lines = invalid.lines(origin);
        for (String line : lines.split("\n")) getLog().error(line);
        return new MojoFailureException(lines.split("\n")[0] + (invalid.problems.size() > 1
                ? " (and " + (invalid.problems.size() - 1) + " more problem(s) above)" : ""));
    }

    private String launcherName() {
        if (launcherName != null && !launcherName.isEmpty()) return launcherName;
        if (descriptor != null) {
            String name = descriptor.getName();
            int dot = name.lastIndexOf('.');
            return (dot > 0 ? name.substring(0, dot) : name) + ".exe";
        }
        return project.getArtifactId() + ".exe";
    }

    private static byte[] readSource(Path base, String source, String[] reason) {
        Path path = base.resolve(source);
        if (!Files.isRegularFile(path)) {
            reason[0] = source + (Files.exists(path) ? " is not a file" : " does not exist") + " (looked for " + path + ")";
            return null;
        }
        try {
            return Files.readAllBytes(path);
        } catch (IOException e) {
            reason[0] = "cannot read " + path + ": " + e.getMessage();
            return null;
        }
    }

    /** The jars to copy beside the launcher, by their paths relative to it. */
    private Map<String, File> jarsToCopy() throws MojoExecutionException {
        Map<String, File> jars = new LinkedHashMap<>();
        if (libDirectory == null || libDirectory.isEmpty()) return jars;
        String folder = libDirectory.replace('/', '\\') + "\\";
        if (copyRuntime) jars.put(folder + "tarvo-runtime.jar", resolve("runtime", "jar"));
        if (copyDependencies) {
            Artifact own = project.getArtifact();
            if (own.getFile() != null && own.getFile().isFile()) {
                jars.put(folder + own.getFile().getName(), own.getFile());
            } else if ("jar".equals(project.getPackaging())) {
                getLog().warn("the project's jar is not built yet, so it is not copied: run tarvo:pack in the package phase, after the jar");
            }
            for (Artifact dependency : project.getArtifacts())
                if (dependency.getArtifactHandler().isAddedToClasspath() && dependency.getFile() != null)
                    jars.put(folder + dependency.getFile().getName(), dependency.getFile());
        }
        return jars;
    }

    private void copy(Map<String, File> jars) throws MojoExecutionException {
        Path lib = outputDirectory.toPath().resolve(libDirectory);
        try {
            if (!jars.isEmpty()) Files.createDirectories(lib);
            for (Map.Entry<String, File> jar : jars.entrySet()) {
                String name = jar.getKey().substring(jar.getKey().lastIndexOf('\\') + 1);
                Files.copy(jar.getValue().toPath(), lib.resolve(name), StandardCopyOption.REPLACE_EXISTING);
            }
        } catch (IOException e) {
            throw new MojoExecutionException("cannot copy the jars into " + lib + ": " + e.getMessage(), e);
        }
    }

    /** The table `name` of the root, added when absent; null when the name holds something else (the reader names the mistake). */
    private static Toml.Table table(Toml.Table root, String name) {
        Toml.Node node = root.get(name);
        if (node == null) {
            node = new Toml.Table();
            node.at = root.at;
            root.values.put(name, node);
            root.keyAt.put(name, root.at);
        }
        return node instanceof Toml.Table ? (Toml.Table) node : null;
    }

    /** Sets `table.name` to the text `value` unless the settings give it already. */
    private static void defaultValue(Toml.Table root, String tableName, String name, String value) {
        Toml.Table table = table(root, tableName);
        if (table == null || table.get(name) != null) return;
        Toml.Text text = new Toml.Text(value);
        text.at = table.at;
        table.values.put(name, text);
        table.keyAt.put(name, table.at);
    }

    private static void appendClassPath(Toml.Table root, List<String> jars) {
        Toml.Table table = table(root, "application");
        if (table == null) return;
        Toml.Node classPath = table.get("class-path");
        if (classPath == null) {
            classPath = new Toml.Array(false);
            classPath.at = table.at;
            table.values.put("class-path", classPath);
            table.keyAt.put("class-path", table.at);
        }
        if (!(classPath instanceof Toml.Array)) return;
        for (String jar : jars) {
            Toml.Table entry = new Toml.Table();
            entry.at = classPath.at;
            Toml.Text path = new Toml.Text(jar);
            path.at = classPath.at;
            entry.values.put("path", path);
            entry.keyAt.put("path", classPath.at);
            ((Toml.Array) classPath).items.add(entry);
        }
    }

    /** An artifact published beside this plugin: same coordinates, the given classifier. */
    private File resolve(String classifier, String extension) throws MojoExecutionException {
        DefaultArtifact wanted = new DefaultArtifact(plugin.getGroupId(), plugin.getArtifactId(), classifier, extension, plugin.getVersion());
        try {
            return repositorySystem.resolveArtifact(repositorySession, new ArtifactRequest(wanted, pluginRepositories, null))
                    .getArtifact().getFile();
        } catch (ArtifactResolutionException e) {
            throw new MojoExecutionException("cannot resolve " + wanted + " (the " + classifier + " published with this plugin): "
                    + e.getMessage(), e);
        }
    }
}
