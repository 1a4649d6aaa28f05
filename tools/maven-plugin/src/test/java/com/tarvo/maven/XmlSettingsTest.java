package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.StringReader;
import java.nio.charset.StandardCharsets;
import java.util.stream.Stream;

import org.codehaus.plexus.configuration.PlexusConfiguration;
import org.codehaus.plexus.configuration.xml.XmlPlexusConfiguration;
import org.codehaus.plexus.util.xml.Xpp3DomBuilder;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Settings given as XML in the plugin's configuration build the block their descriptor builds. */
class XmlSettingsTest {
    static PlexusConfiguration xml(String text) throws Exception {
        return new XmlPlexusConfiguration(Xpp3DomBuilder.build(new StringReader("<settings>" + text + "</settings>")));
    }

    static final Descriptor.FileSource FILES = (source, reason) -> {
        if (source.equals("app.jar")) return new byte[] {1, 2, 3};
        reason[0] = source + " does not exist";
        return null;
    };

    static byte[] fromXml(String text) throws Exception {
        return Descriptor.read(XmlSettings.read(xml(text), "<configuration><settings>"), FILES).serialize();
    }

    static byte[] fromToml(String text) throws Exception {
        return Descriptor.read(text.getBytes(StandardCharsets.UTF_8), FILES).serialize();
    }

    static Stream<Arguments> equivalents() {
        return Stream.of(
                Arguments.of("scalars of every kind",
                        "<service><name>svc</name><restart>always</restart><restart-delay>5</restart-delay>"
                                + "<delayed-start>true</delayed-start><preshutdown-timeout>+60</preshutdown-timeout>"
                                + "<console-log-max-size>10M</console-log-max-size><description>Ünïcode ✓</description>"
                                + "<health><tcp>localhost:81</tcp><interval>3</interval></health></service>"
                                + "<application><main-class>a.B</main-class></application>"
                                + "<splash><enabled>false</enabled><first><x>-3</x></first></splash>",
                        "[service]\nname = 'svc'\nrestart = 'always'\nrestart-delay = 5\ndelayed-start = true\n"
                                + "preshutdown-timeout = 60\nconsole-log-max-size = '10M'\ndescription = 'Ünïcode ✓'\n"
                                + "[service.health]\ntcp = 'localhost:81'\ninterval = 3\n"
                                + "[application]\nmain-class = 'a.B'\n[splash]\nenabled = false\n[splash.first]\nx = -3\n"),
                Arguments.of("arrays and entries",
                        "<service><dependencies><d>Tcpip</d><d>EventLog</d></dependencies>"
                                + "<recovery><a>restart 5</a><a>none</a></recovery></service>"
                                + "<application><main-class>a.B</main-class>"
                                + "<arguments><arg>two words</arg><arg></arg></arguments>"
                                + "<class-path><entry><path>lib\\a.jar</path></entry>"
                                + "<entry><scan>lib</scan><required>false</required></entry></class-path></application>"
                                + "<java><search><s>registry</s><s><bundled>jre</bundled></s><s>path</s></search></java>"
                                + "<jvm><options><o>-Xmx1g</o></options><version-options>"
                                + "<v><prefix>17</prefix><options><o>-Da=b</o><o>-Dc</o></options></v></version-options></jvm>",
                        "[service]\ndependencies = ['Tcpip', 'EventLog']\nrecovery = ['restart 5', 'none']\n"
                                + "[application]\nmain-class = 'a.B'\narguments = ['two words', '']\n"
                                + "class-path = [{ path = 'lib\\a.jar' }, { scan = 'lib', required = false }]\n"
                                + "[java]\nsearch = ['registry', { bundled = 'jre' }, 'path']\n"
                                + "[jvm]\noptions = ['-Xmx1g']\n[[jvm.version-options]]\nprefix = '17'\noptions = ['-Da=b', '-Dc']\n"),
                Arguments.of("an empty search: no sequence at all",
                        "<application><main-class>a.B</main-class></application><java><search/></java>",
                        "[application]\nmain-class = 'a.B'\n[java]\nsearch = []\n"),
                Arguments.of("the installers' keys alone",
                        "<application><main-class>a.B</main-class></application><java><search><s>installed</s></search></java>",
                        "[application]\nmain-class = 'a.B'\n[java]\nsearch = ['installed']\n"),
                Arguments.of("messages, translations and files",
                        "<application><main-class>a.B</main-class></application>"
                                + "<messages><error-title>Error</error-title></messages>"
                                + "<translations><de><error-title>Fehler</error-title></de><de_CH><no-jvm>Kei Java</no-jvm></de_CH></translations>"
                                + "<files><file><name>lib/app.jar</name><source>app.jar</source></file></files>",
                        "[application]\nmain-class = 'a.B'\n[messages]\nerror-title = 'Error'\n"
                                + "[translations.de]\nerror-title = 'Fehler'\n[translations.de_CH]\nno-jvm = 'Kei Java'\n"
                                + "[[files]]\nname = 'lib/app.jar'\nsource = 'app.jar'\n"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("equivalents")
    void buildsTheBlockOfTheSameDescriptor(String what, String xml, String toml) throws Exception {
        assertArrayEquals(fromToml(toml), fromXml(xml));
    }

    static Stream<Arguments> problems() {
        return Stream.of(
                Arguments.of("<service><restart>sometimes</restart></service><application><main-class>a</main-class></application>",
                        "pom.xml: <configuration><settings><service><restart>: service.restart \"sometimes\" is not one of \"never\", \"on-failure\", \"always\"\n"),
                Arguments.of("<service><restart-delay>soon</restart-delay></service><application><main-class>a</main-class></application>",
                        "pom.xml: <configuration><settings><service><restart-delay>: service.restart-delay must be an integer, not a text\n"),
                Arguments.of("<application><main-class>a</main-class><class-path><e><path>x</path><scan>y</scan></e></class-path></application>",
                        "pom.xml: <configuration><settings><application><class-path><e>: application.class-path[0] names more than one kind of entry\n"),
                Arguments.of("<application><mainclass>a</mainclass></application>",
                        "pom.xml: <configuration><settings><application>: application.main-class is missing: name the class whose main method starts the application\n"
                                + "pom.xml: <configuration><settings><application><mainclass>: unknown setting \"application.mainclass\"\n"),
                Arguments.of("<service><name>a</name><name>b</name></service>",
                        "pom.xml: <configuration><settings><service><name>: \"name\" is given twice\n"),
                Arguments.of("", "pom.xml: <configuration><settings>: application.main-class is missing: name the class whose main method starts the application\n"));
    }

    @ParameterizedTest
    @MethodSource("problems")
    void problemsNameTheElement(String xml, String expected) {
        Descriptor.Invalid invalid = assertThrows(Descriptor.Invalid.class,
                () -> Descriptor.read(XmlSettings.read(xml(xml), "<configuration><settings>"), FILES));
        assertEquals(expected, invalid.lines("pom.xml"));
    }

    @Test
    void problemsFollowTheDocumentOrder() {
        Descriptor.Invalid invalid = assertThrows(Descriptor.Invalid.class, () -> Descriptor.read(XmlSettings.read(xml(
                "<service><stop-timeout>-1</stop-timeout><name>Ω</name></service><application><main-class>a</main-class></application>"),
                "<c>"), FILES));
        assertEquals("f: <c><service><stop-timeout>: service.stop-timeout must lie between 0 and 2147483647\n"
                + "f: <c><service><name>: service.name: the character U+03A9 does not fit: this setting is stored as 8-bit text "
                + "(Latin-1, U+0001 to U+00FF)\n", invalid.lines("f"));
    }
}
