package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Map;

import org.junit.jupiter.api.Test;

/** The English message texts come from the launcher's header, exactly as tarvo-pack reads them. */
class DefaultMessagesTest {
    @Test
    void joinsTheLiteralsOfAnEntryAndReadsTheirEscapes() {
        String header = "#define TARVO_DEFAULT_MESSAGES(X) \\\n"
                + "    X(MessageErrorTitle, \"Err\" \"or\")  \\\n"
                + "    X(MessageNoJvm, \"No JVM (64) {0}:\\n\"  \\\n"
                + "                    \"say \\\"hi\\\"\")\n"
                + "    X(MessageNoTempDir, \"after the list\")\n";
        Map<Integer, String> texts = DefaultMessages.parse(header);
        assertEquals(Map.of(SettingsTable.key("MessageErrorTitle"), "Error", SettingsTable.key("MessageNoJvm"),
                "No JVM (64) {0}:\nsay \"hi\""), texts);
        assertThrows(IllegalStateException.class, () -> DefaultMessages.parse("#define OTHER(X) X(MessageNoJvm, \"x\")"));
    }

    @Test
    void everyMessageTheLauncherShowsHasAText() {
        for (Settings.Setting s : Settings.table()) {
            if (!s.where().startsWith("messages.")) continue;
            String text = DefaultMessages.texts().get(s.key);
            assertTrue(text != null && !text.isEmpty(), s.where());
        }
        assertFalse(DefaultMessages.texts().containsKey(SettingsTable.key("MessageServiceDescription")));
    }
}
