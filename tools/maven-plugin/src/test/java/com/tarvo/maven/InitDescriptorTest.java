package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

import org.junit.jupiter.api.Test;

/** tarvo:init writes what tarvo-pack init writes: both are checked against examples/myapp/myapp.toml. */
class InitDescriptorTest {
    static final Path EXAMPLE = Path.of(System.getProperty("tarvo.examples", "../../examples"), "myapp/myapp.toml");

    @Test
    void writesTheExampleForItsJarAsTarvoPackInitDoes() throws IOException {
        InitDescriptor.Facts facts = new InitDescriptor.Facts();
        facts.jarName = "myapp.jar";
        facts.jarPath = "myapp.jar";
        facts.serviceName = "myapp";
        facts.displayName = InitDescriptor.displayNameOf("myapp");
        facts.mainClass = "com.example.myapp.Main";
        facts.mainClassComment = "from the manifest of myapp.jar";
        facts.minVersion = InitDescriptor.javaVersionOfMajor(61);
        facts.nameArgument = Settings.find("service", "name-argument") != null;
        assertEquals(Files.readString(EXAMPLE, StandardCharsets.UTF_8), InitDescriptor.text(facts));
    }

    @Test
    void namesAndVersionsAsTarvoPackInitDerivesThem() {
        assertEquals("Order Service V2", InitDescriptor.displayNameOf("order_service-v2"));
        assertEquals("X", InitDescriptor.displayNameOf("--x--"));
        assertEquals("H2 2.3.232", InitDescriptor.displayNameOf("h2-2.3.232"));
        assertEquals("1.8", InitDescriptor.javaVersionOfMajor(52));
        assertEquals("11", InitDescriptor.javaVersionOfMajor(55));
        assertEquals("25", InitDescriptor.javaVersionOfMajor(69));
    }
}
