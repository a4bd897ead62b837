// The templates the file editor shows for a script file that does not
// exist yet. Keywords are those the alert engine reads (any letter case).
#include <initializer_list>
#include <string>

#include "config/script_list.h"

namespace twrv::config {

namespace {

std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

const std::string& SysLogTemplate() {
    static const std::string t = Lines({
        "# ",
        "# SysLog Alert File",
        "#",
        "# This file allows you to send alert details to a SysLog server. Simply edit ",
        "# the appropriate details below and configure the Alert Engine to call this ",
        "# file for the appropriate alert levels. Any placemarkers found ",
        "# (e.g. <$$ERROR>) will automatically be expanded by the Alert Engine at ",
        "# runtime. ",
        "#",
        "# This file contains keywords which are used to instruct the Alert Engine ",
        "# what & how to call the target SysLog server. For more information on these ",
        "# commands as well as the placemarkers available, please see Books On-line.",
        "#",
        "# For details of the parameters required, please refer to the documentation ",
        "# provided by your SysLog supplier or Administrator. ",
        "#",
        "",
        "RV-SERVER: Name-Or-Address-Of-Your-SysLog-Server",
        "RV-PORT: 514",
        "RV-SYSLOGSEVERITY: 1",
        "RV-SYSLOGFACILITY: 14",
        "",
        "The error <$$ERROR> occurred on server <$$SERVER> at <$$TIMELOGGED>",
        "", "", "", "", "",
    });
    return t;
}

const std::string& SmtpTemplate() {
    static const std::string t = Lines({
        "# ",
        "# SMTP Alert File",
        "#",
        "# This file sends alert details in a format of your own to an SMTP (e-mail) ",
        "# server, or through one to an outside system such as an SMS gateway that ",
        "# takes its messages by e-mail. Any placemarkers found (e.g. <$$ERROR>) will ",
        "# automatically be expanded by the Alert Engine at runtime. ",
        "#",
        "# Several gateway configurations follow: keep the one you need, fill in its ",
        "# details and remove (or comment out with #) the others. For the keywords and ",
        "# the placemarkers available, see the Alert Engine files guide.",
        "#",
        "",
        "#",
        "# Intellisoftware - SMS by e-mail",
        "#",
        "",
        "RV-SERVER: Name-Or-Address-Of-Your-SMTP-Server",
        "RV-PORT: 25",
        "RV-SENDFROM: monitor@example.com",
        "RV-SENDTO: sms@gateway.example.net",
        "RV-SUBJECT: Your-User-Name Your-Password Target-Phone-Number",
        "",
        "<$$ERROR,100> occurred on server <$$SERVER>",
        "",
        "#",
        "# ClickATell - SMS by e-mail",
        "#",
        "",
        "RV-SERVER: Name-Or-Address-Of-Your-SMTP-Server",
        "RV-PORT: 25",
        "RV-SENDFROM: monitor@example.com",
        "RV-SENDTO: sms@api.example.org",
        "RV-SUBJECT: This is ignored by ClickATell",
        "",
        "api_id:Your-API-ID",
        "user:Your-User",
        "password:Your-Password",
        "reply:Your-E-mail-Address",
        "to:Target-Phone-Number",
        "text:<$$ERROR,100> occurred on server <$$SERVER>",
        "",
        "#",
        "# Generic - any e-mail provider",
        "#",
        "",
        "RV-SERVER: Name-Or-Address-Of-Your-SMTP-Server",
        "RV-PORT: 25",
        "RV-SENDFROM: monitor@example.com",
        "RV-SENDTO: Providers-E-mail-Address",
        "RV-SUBJECT: Subject-Line",
        "",
        "E-mail text (body) goes here - e.g. <$$ERROR,100> occurred on server <$$SERVER>",
    });
    return t;
}

const std::string& HttpTemplate() {
    static const std::string t = Lines({
        "# ",
        "# HTTP Alert File",
        "#",
        "# This file sends alert details by HTTP to a web server, typically an SMS ",
        "# gateway. Any placemarkers found (e.g. <$$ERROR>) will automatically be ",
        "# expanded by the Alert Engine at runtime. ",
        "#",
        "# Several gateway configurations follow: keep the one you need, fill in its ",
        "# details and remove (or comment out with #) the others. For the keywords and ",
        "# the placemarkers available, see the Alert Engine files guide.",
        "#",
        "",
        "#",
        "# Bigfoot - HTTP POST",
        "#",
        "",
        "RV-CONTENTTYPE: application/x-www-form-urlencoded",
        "RV-ACCEPTLANGUAGE: en-gb",
        "RV-ACCEPTCHARSET: utf-8",
        "RV-ACCEPTENCODING: gzip, deflate",
        "RV-AGENT: Mozilla/4.0 (compatible; Tarnwell Ravelin Monitor)",
        "RV-HTTPVER: HTTP/1.1",
        "RV-CONNECTION: Keep-Alive",
        "RV-HTTPServer: sms.example.net",
        "RV-METHOD: POST",
        "RV-URL: /send/sms.cgi",
        "RV-Port: 8080",
        "RV-PARAM: username=Your-User",
        "RV-PARAM: password=Your-Password",
        "RV-PARAM: type=text",
        "RV-PARAM: text=<$$ERROR,100> on <$$SERVER>",
        "RV-PARAM: numbers=Target-Phone-Numbers",
        "# RV-PARAM: originator=Your-Phone-Number",
        "RV-PARAM: version=1.0",
        "RV-HTTPRESULT: 200",
        "RV-SUCCESSTEXT: ",
        "RV-ERRORTEXT: ",
        "",
        "#",
        "# Intellisoftware - HTTP GET",
        "#",
        "",
        "RV-HTTPServer: www.gateway.example.net",
        "RV-PORT: 80",
        "RV-METHOD: GET ",
        "RV-URL: /smsgateway/sendmsg.aspx",
        "RV-PARAM: username=Your-User",
        "RV-PARAM: password=Your-Password",
        "RV-PARAM: to=Target-Phone-Number",
        "RV-PARAM: text=<$$ERROR,100> on <$$SERVER>",
        "RV-HTTPRESULT: 200",
        "RV-SUCCESSTEXT:",
        "RV-ERRORTEXT:",
        "",
        "#",
        "# ClickATell - HTTP GET",
        "#",
        "",
        "RV-HTTPServer: api.example.org",
        "RV-Port: 80",
        "RV-METHOD: GET ",
        "RV-URL: /http/sendmsg",
        "RV-PARAM: api_id=Your-API-ID",
        "RV-PARAM: user=Your-User",
        "RV-PARAM: password=Your-Password",
        "RV-PARAM: to=Target-Phone-Number",
        "RV-PARAM: text=<$$ERROR,100> on <$$SERVER>",
        "RV-HTTPRESULT: 200",
        "RV-SUCCESSTEXT: OK",
        "RV-ERRORTEXT: ERR",
        "",
        "#",
        "# Generic - any web provider",
        "#",
        "",
        "RV-CONTENTTYPE: application/x-www-form-urlencoded",
        "RV-ACCEPTLANGUAGE: en-gb",
        "RV-ACCEPTCHARSET: utf-8",
        "RV-ACCEPTENCODING: gzip, deflate",
        "RV-AGENT: Mozilla/4.0 (compatible; Tarnwell Ravelin Monitor)",
        "RV-HTTPVER: HTTP/1.1",
        "RV-CONNECTION: Keep-Alive",
        "",
        "# Example HTTP GET request",
        "RV-HTTPServer: www.provider.example.com",
        "RV-PORT: 80",
        "RV-METHOD: GET ",
        "RV-URL: /page-address.asp",
        "RV-PARAM: param1=value1-without-leading-&",
        "RV-PARAM: param2=value2-without-leading-&",
        "RV-PARAM: param3=value3-without-leading-&",
        "RV-HTTPRESULT: Numeric-HTTP-Response-Normally-200",
        "RV-SUCCESSTEXT: Unique-Text-Returned-From-Server-Indicating-Success-(Optional)",
        "RV-ERRORTEXT: Unique-Text-Returned-From-Server-Indicating-Failure-(Optional)",
        "",
        "# Example HTTP POST request",
        "RV-HTTPServer: www.provider.example.com",
        "RV-PORT: 80",
        "RV-METHOD: POST",
        "RV-URL: /page-address.asp",
        "RV-PARAM: param1=value1-without-leading-&",
        "RV-PARAM: param2=value2-without-leading-&",
        "RV-PARAM: param3=value3-without-leading-&",
        "RV-HTTPRESULT: Numeric-HTTP-Response-Normally-200",
        "RV-SUCCESSTEXT: Unique-Text-Returned-From-Server-Indicating-Success-(Optional)",
        "RV-ERRORTEXT: Unique-Text-Returned-From-Server-Indicating-Failure-(Optional)",
        "",
        "#",
        "# Prometheus Alertmanager - JSON POST (as /usr/share/twrv/engine/alertmanager.txt)",
        "#",
        "",
        "RV-HTTPServer: Name-Or-Address-Of-Your-Alertmanager",
        "RV-Port: 9093",
        "RV-Method: POST",
        "RV-URL: /api/v2/alerts",
        "RV-ContentType: application/json",
        "RV-HTTPResult: 200",
        "RV-Body: [{\"labels\": {\"alertname\": \"<$$TITLE>\", \"instance\": \"<$$SERVER>\",",
        "RV-Body:              \"severity\": \"<$$ALERTLEVEL>\", \"source\": \"<$$SOURCE>\"},",
        "RV-Body:   \"annotations\": {\"summary\": \"<$$TITLE> on <$$SERVER>\", "
        "\"description\": \"<$$ERROR>\"},",
        "RV-Body:   \"startsAt\": \"<$$TIMELOGGED-RFC3339>\"}]",
        "",
        "#",
        "# JSON webhook - chat tools and your own receivers (as "
        "/usr/share/twrv/engine/webhook-json.txt)",
        "#",
        "",
        "RV-HTTPServer: Name-Or-Address-Of-Your-Webhook-Server",
        "RV-Port: 80",
        "RV-Method: POST",
        "RV-URL: /",
        "RV-ContentType: application/json",
        "RV-HTTPResult: 2xx",
        "RV-Body: {\"text\": \"<$$TITLE> on <$$SERVER>: <$$ERROR>\",",
        "RV-Body:  \"server\": \"<$$SERVER>\", \"title\": \"<$$TITLE>\", \"message\": \"<$$ERROR>\",",
        "RV-Body:  \"source\": \"<$$SOURCE>\", \"level\": <$$ALERTLEVEL>, "
        "\"time\": \"<$$TIMELOGGED-RFC3339>\",",
        "RV-Body:  \"info\": [\"<$$INFO1>\", \"<$$INFO2>\", \"<$$INFO3>\"]}",
    });
    return t;
}

}  // namespace

std::string ScriptTemplate(int typeIndex) {
    switch (typeIndex) {
        case 2: return SysLogTemplate();
        case 3: return SmtpTemplate();
        case 4: return HttpTemplate();
        default: return "";
    }
}

}  // namespace twrv::config
