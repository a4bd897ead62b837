// The script file format: line classes, header values, the three kinds'
// readers with their defaults, limits and refusals, and the HTTP encoding.
#include "engine/script_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twrv::engine {
namespace {

// Events of a parse as "H<keyword>=<value>" and "B<line>".
std::vector<std::string> Events(const std::string& text) {
    std::vector<std::string> out;
    // Both callbacks append to the same list, so the result also shows the order of headers and
    // text lines. The number after "H" is the keyword's position in SmtpKeywords(): 0 is
    // RV-Server, 1 is RV-Port and 4 is RV-Subject.
    ParseScriptText(
        text, SmtpKeywords(),
        [&](std::size_t k, std::string_view v) {
            // The value arrives as a view, so it is copied into a string that can outlive the
            // callback.
            out.push_back("H" + std::to_string(k) + "=" + std::string(v));
        },
        [&](std::string_view line) { out.push_back("B" + std::string(line)); });
    return out;
}

// Each text is parsed with the SMTP keywords only, which is why a header of the HTTP kind comes
// out as a text line in the last case.
TEST(ScriptFormat, LineClassesAndHeaderValues) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V events;
    };
    // The 20 in the notes below is decimal: \x13 is 19 and ends the value, \x14 is 20 and stays.
    // An empty value still gives an event, "H1=", so a reader can tell "RV-Port:" from no port at
    // all. Empty lines count as text, leading spaces are dropped, and a last line without a line
    // end is still delivered. A repeated header gives one event each time; choosing between them
    // is left to the reader.
    const Case cases[] = {
        {"# comment\n   # indented comment\n", {}},
        {"RV-Server:   mail.example\r\n", {"H0=mail.example"}},
        {"   rv-server:mail\n", {"H0=mail"}},                     // any case, leading spaces
        {"RV-SERVER: a\tb\n", {"H0=a"}},                          // a tab ends the value
        {"RV-Subject: x\x13y\n", {"H4=x"}},                       // so does any code below 20
        {"RV-Subject: x\x14y\n", {"H4=x\x14y"}},                  // but not 20 itself
        {"RV-Port:\n", {"H1="}},
        {"\n  text line\r\n\r\nlast", {"B", "Btext line", "B", "Blast"}},
        {"RV-Server:a\nRV-Server:b\n", {"H0=a", "H0=b"}},
        {"RV-HTTPServer: h\n", {"BRV-HTTPServer: h"}},           // another kind's header is text
    };
    for (const Case& c : cases) EXPECT_EQ(Events(c.text), c.events) << c.text;

    // The parser itself cuts nothing: 200000 characters pass through both as a header value and as
    // text. Limits such as the 259 characters of a server name belong to the readers.
    const std::string longLine(200000, 'z');
    EXPECT_EQ(Events("RV-Subject: " + longLine + "\n" + longLine),
              (V{"H4=" + longLine, "B" + longLine}));
}

TEST(ScriptFormat, SysLogFile) {
    SysLogFile f;
    ASSERT_TRUE(ReadSysLogFile("RV-Server: log.example\n# note\nA\r\nB\r\n", f)) << f.error;
    EXPECT_EQ(f.server, "log.example");
    // The text lines are joined with nothing between them, so "A" and "B" become "AB". The comment
    // line in between leaves no trace.
    EXPECT_EQ(f.message, "AB");
    // None of these three headers is in the file, so the values are the defaults.
    EXPECT_EQ(f.port, 514);
    EXPECT_EQ(f.facility, 14);
    EXPECT_EQ(f.severity, 1);

    SysLogFile g;
    // RV-Server appears twice. The later value replaces "s", and its 300 characters are cut to 259
    // without an error.
    ASSERT_TRUE(ReadSysLogFile("RV-Server: s\nRV-Port: 1514\nRV-SysLogFacility: 3\n"
                               "RV-SysLogSeverity: 6\nRV-Server: " + std::string(300, 'n') +
                                   "\ntext\n",
                               g));
    EXPECT_EQ(g.server, std::string(259, 'n'));  // the later header, cut
    EXPECT_EQ(g.port, 1514);
    EXPECT_EQ(g.facility, 3);
    EXPECT_EQ(g.severity, 6);

    SysLogFile h;
    EXPECT_FALSE(ReadSysLogFile("A\n", h));
    EXPECT_EQ(h.error, "Insufficient data available to send SysLog message - SysLog server "
                       "name/address was not specified");
    SysLogFile i;
    // A comment line is not message text, so a file holding only a server and a comment counts as
    // having no message.
    EXPECT_FALSE(ReadSysLogFile("RV-Server: s\n# only a comment\n", i));
    EXPECT_EQ(i.error,
              "Insufficient data available to send SysLog message - message text was not specified");
}

TEST(ScriptFormat, SmtpFileAndTheOrderOfItsChecks) {
    SmtpFile f;
    ASSERT_TRUE(ReadSmtpFile("RV-Server: mail\nRV-SendFrom: a@x\nRV-SendTo: b@x, <c@x>\n"
                             "RV-Subject: Alert\nfirst\r\n\r\nthird\r\n",
                             f))
        << f.error;
    // Unlike the SysLog message, the lines keep CRLF between them. The empty line survives, and
    // the line end after the last line is dropped.
    EXPECT_EQ(f.body, "first\r\n\r\nthird");
    // The list is kept as written, comma and angle brackets included; it is not split at this
    // stage.
    EXPECT_EQ(f.recipients, "b@x, <c@x>");
    EXPECT_EQ(f.port, 25);

    // The second case lacks both recipients and server but reports the recipients, which fixes the
    // order of those two checks. The other cases lack one item each.
    const std::pair<const char*, const char*> cases[] = {
        {"RV-Server: m\nRV-SendFrom: a\nRV-SendTo: b\n",
         "Insufficient data available to send SMTP message - message text was not specified"},
        {"RV-SendFrom: a\nbody\n",
         "Insufficient data available to send SMTP message - no recipients were specified"},
        {"RV-SendFrom: a\nRV-SendTo: b\nbody\n",
         "Insufficient data available to send SMTP message - SMTP server name/address was not "
         "specified"},
        {"RV-Server: m\nRV-SendTo: b\nbody\n",
         "Insufficient data available to send SMTP message - no sending e-mail address was "
         "specified"},
    };
    for (const auto& [text, error] : cases) {
        // A new object for each case keeps fields and error text from carrying over.
        SmtpFile g;
        EXPECT_FALSE(ReadSmtpFile(text, g));
        EXPECT_EQ(g.error, error);
    }
}

TEST(ScriptFormat, InvalidPortsInEveryKind) {
    // The four values are no number, nothing, zero and one above 65535, the highest TCP or UDP
    // port.
    for (const char* port : {"RV-Port: abc", "RV-Port:", "RV-Port: 0", "RV-Port: 70000"}) {
        const std::string p = std::string(port) + "\n";
        SysLogFile s;
        EXPECT_FALSE(ReadSysLogFile("RV-Server: s\n" + p + "text\n", s));
        EXPECT_EQ(s.error, "Invalid port found in Alert Script file. The SysLog alert cannot be sent");
        SmtpFile m;
        // This file also lacks a sender and recipients, yet the port is what gets reported. The
        // port check therefore comes before the checks for missing data.
        EXPECT_FALSE(ReadSmtpFile("RV-Server: s\n" + p + "text\n", m));
        EXPECT_EQ(m.error, "Invalid port found in Alert Script file. The SMTP alert cannot be sent");
        HttpFile h;
        EXPECT_FALSE(ReadHttpFile("RV-HTTPServer: s\nRV-URL: /\n" + p, h));
        EXPECT_EQ(h.error, "Invalid port found in Alert Script file. The HTTP alert cannot be sent");
    }
}

TEST(ScriptFormat, HttpFile) {
    HttpFile f;
    ASSERT_TRUE(ReadHttpFile("RV-HTTPServer: HTTP://sms.example\nRV-Port: 8080\n"
                             "RV-URL: /send msg?x\nRV-Method: get\nRV-Param: a=1 2\n"
                             "RV-Param: b=x&y\nRV-HTTPResult: 200\nRV-SuccessText: OK\n"
                             "RV-ErrorText:\nRV-Agent: probe/1\nignored line\n",
                             f))
        << f.error;
    // The scheme is removed whatever its case, leaving the bare host name.
    EXPECT_EQ(f.server, "sms.example");
    EXPECT_EQ(f.port, 8080);
    // A "?" in RV-URL is encoded as %3f, so a query cannot be written there; it has to come from
    // RV-Param lines.
    EXPECT_EQ(f.url, "/send%20msg%3fx");
    EXPECT_EQ(f.method, 2);
    // Each RV-Param is added with "&" in front, the first one too. An "&" inside a value becomes
    // %26 and so cannot be taken for a separator, while the "=" stays.
    EXPECT_EQ(f.params, "&a=1%202&b=x%26y");
    // A separate flag records that a result was asked for. The number alone could not tell,
    // because 0 is an accepted value, as the next file shows.
    EXPECT_TRUE(f.hasExpectedResult);
    EXPECT_EQ(f.expectedResult, 200);
    EXPECT_EQ(f.successText, "OK");
    EXPECT_EQ(f.errorText, "");  // empty: no check
    EXPECT_EQ(f.agent, "probe/1");

    HttpFile g;
    ASSERT_TRUE(ReadHttpFile("RV-HTTPServer: s\nRV-URL: /\nRV-Method: POSTED\nRV-HTTPResult: 0\n", g));
    // "POSTED" is taken as POST and gives 3, where "get" gave 2. A file without RV-Method leaves
    // 0, so callers must handle that third value.
    EXPECT_EQ(g.method, 3);
    EXPECT_EQ(g.expectedResult, 0);  // accepted; no real answer matches it
    HttpFile n;
    ASSERT_TRUE(ReadHttpFile("RV-HTTPServer: s\nRV-URL: /\n", n));
    EXPECT_EQ(n.method, 0);
    EXPECT_EQ(n.port, 80);

    const std::pair<const char*, const char*> cases[] = {
        {"RV-HTTPServer: s\nRV-URL: /\nRV-Method: PUT\n",
         "Invalid method found in Alert Script file (must be GET or POST). The HTTP alert cannot be "
         "sent"},
        {"RV-HTTPServer: s\nRV-URL: /\nRV-HTTPResult:\n",
         "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent"},
        {"RV-HTTPServer: s\nRV-URL: /\nRV-HTTPResult: OK\n",
         "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent"},
        {"RV-URL: /\n", "Insufficient data available to send HTTP message - no HTTP Server was specified"},
        {"RV-HTTPServer: http://\nRV-URL: /\n",
         "Insufficient data available to send HTTP message - no HTTP Server was specified"},
        {"RV-HTTPServer: s\n", "Insufficient data available to send HTTP message - no URL was specified"},
    };
    for (const auto& [text, error] : cases) {
        HttpFile h;
        EXPECT_FALSE(ReadHttpFile(text, h)) << text;
        EXPECT_EQ(h.error, error) << text;
    }
}

TEST(ScriptFormat, SecurityHeaders) {
    const std::string mail = "RV-Server: m\nRV-SendFrom: a\nRV-SendTo: b\nbody\n";
    SmtpFile m;
    // The security headers come after the line "body" here and are still read, so headers need not
    // stand before the text. The space after the 0 in RV-VerifyCertificate does no harm.
    ASSERT_TRUE(ReadSmtpFile(mail + "RV-Security: 2\nRV-ContactsLogon: 1\nRV-CAFile: /etc/ca.pem\n"
                                    "RV-VerifyCertificate: 0 \n",
                             m))
        << m.error;
    EXPECT_EQ(m.security, 2);
    EXPECT_TRUE(m.contactsLogon);
    EXPECT_EQ(m.caFile, "/etc/ca.pem");
    EXPECT_FALSE(m.verifyPeer);
    SmtpFile plain;
    ASSERT_TRUE(ReadSmtpFile(mail, plain));
    // Without the headers the mode is 0 and no logon is used, but the certificate check is on. It
    // takes an explicit 0 to turn it off.
    EXPECT_EQ(plain.security, 0);
    EXPECT_FALSE(plain.contactsLogon);
    EXPECT_TRUE(plain.verifyPeer);

    HttpFile h;
    ASSERT_TRUE(ReadHttpFile("RV-HTTPServer: https://sms.example\nRV-URL: /\n", h));
    EXPECT_EQ(h.server, "sms.example");
    // The https scheme turns TLS on without RV-TLS and moves the default port from 80 to 443.
    EXPECT_TRUE(h.tls);
    EXPECT_EQ(h.port, 443);
    HttpFile t;
    ASSERT_TRUE(ReadHttpFile("RV-HTTPServer: s\nRV-Port: 8443\nRV-TLS: 1\nRV-URL: /\n", t));
    EXPECT_TRUE(t.tls);
    // A port given in the file is kept when RV-TLS turns TLS on.
    EXPECT_EQ(t.port, 8443);
    EXPECT_TRUE(t.verifyPeer);

    // A mistyped value never turns TLS or the certificate check off.
    const char* kSmtpFlag =
        "Invalid RV-ContactsLogon or RV-VerifyCertificate value found in Alert Script file (must be "
        "0 or 1). The SMTP alert cannot be sent";
    const char* kSecurity =
        "Invalid security mode found in Alert Script file (must be 0, 1, 2 or 3). The SMTP alert "
        "cannot be sent";
    // The whole value has to match: "12" begins with a valid mode but is refused, and so is an
    // empty value. Both flags share one error text.
    const std::pair<const char*, const char*> smtp[] = {
        {"RV-Security: 4\n", kSecurity},         {"RV-Security: STARTTLS\n", kSecurity},
        {"RV-Security:\n", kSecurity},           {"RV-Security: 12\n", kSecurity},
        {"RV-VerifyCertificate: no\n", kSmtpFlag}, {"RV-ContactsLogon: yes\n", kSmtpFlag},
    };
    for (const auto& [header, error] : smtp) {
        SmtpFile g;
        EXPECT_FALSE(ReadSmtpFile(mail + header, g)) << header;
        EXPECT_EQ(g.error, error) << header;
    }
    // An empty RV-TLS is an error as well and is not read as 0.
    for (const char* header : {"RV-TLS: yes\n", "RV-VerifyCertificate: off\n", "RV-TLS:\n"}) {
        HttpFile g;
        EXPECT_FALSE(ReadHttpFile(std::string("RV-HTTPServer: s\nRV-URL: /\n") + header, g));
        EXPECT_EQ(g.error,
                  "Invalid RV-TLS or RV-VerifyCertificate value found in Alert Script file (must be "
                  "0 or 1). The HTTP alert cannot be sent")
            << header;
    }
}

TEST(ScriptFormat, HttpEncoding) {
    // Hex digits are lower case. "=" and "/" pass unchanged, so name=value pairs and URL paths
    // keep their shape. "%" itself becomes %25, so text that is already encoded would be encoded a
    // second time.
    EXPECT_EQ(EncodeHttpValue("a b%c&d+e?f=g/h"), "a%20b%25c%26d%2be%3ff=g/h");
    EXPECT_EQ(EncodeHttpValue(""), "");
}

}  // namespace
}  // namespace twrv::engine
