package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Where reading the service's standard input stops: what is left unread shows it. */
class StopLineTest {
    @ParameterizedTest(name = "''{0}'' leaves ''{1}''")
    @CsvSource(delimiter = '|', value = {
        "0\\n|''",
        "0\\nrest|rest",
        "0\\r\\nrest|rest",
        "x\\n0\\nrest|rest",
        "\\n\\n0\\nrest|rest",
        "00\\n0\\nrest|rest",
        "' 0\\n0 \\n0\\r\\r\\n0\\nrest'|rest",
        "1\\n2\\n|''",
        "0|''",
        "''|''",
        "0000000000000000000000000000000000000000\\n0\\nrest|rest",
        "0\\r|''",
    })
    void readingEndsAtTheLineZeroOrAtTheEnd(String input, String left) throws Exception {
        InputStream in = new ByteArrayInputStream(unescape(input).getBytes(StandardCharsets.US_ASCII));
        StopWatcher.waitForStop(in);
        assertEquals(unescape(left), new String(in.readAllBytes(), StandardCharsets.US_ASCII));
    }

    private static String unescape(String s) {
        return s.replace("\\n", "\n").replace("\\r", "\r");
    }
}
