#include "report.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace {

// Every line of `text` after the first indented to `indent`.
std::string indented(const std::string &text, const std::string &indent)
{
    std::string out;
    for (char ch : text) {
        out += ch;
        if (ch == '\n') {
            out += indent;
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) {
        out.pop_back();
    }
    return out;
}

std::string xml_escaped(const std::string &text)
{
    std::string out;
    for (unsigned char ch : text) {
        switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML 1.0 has no place for other control characters.
            if (ch < 0x20 && ch != '\n' && ch != '\t') {
                char esc[8];
                snprintf(esc, sizeof(esc), "\\x%02x", ch);
                out += esc;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out;
}

std::string seconds_text(double s)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%.3f", s);
    return buf;
}

} // namespace

const char *verdict_name(verdict v)
{
    switch (v) {
    case verdict::pass: return "PASS";
    case verdict::info: return "INFO";
    case verdict::skip: return "SKIP";
    case verdict::warn: return "WARN";
    case verdict::fail: return "FAIL";
    }
    return "?";
}

verdict counted_status(const case_result &r, bool strict)
{
    return strict && r.worst.status == verdict::warn ? verdict::fail : r.worst.status;
}

std::string case_text(const check_case &c, const case_result &r, bool strict, bool verbose)
{
    const verdict v = counted_status(r, strict);
    std::string out = std::string(verdict_name(v)) + "  " + c.id + "  " + r.worst.seen + "\n";
    if (v == verdict::fail || v == verdict::warn) {
        out += "      expected: " + indented(r.worst.expected, "                ") + "\n";
        out += "      observed: " + indented(r.worst.observed, "                ") + "\n";
    }
    if (verbose) {
        for (const finding &f : r.findings) {
            if (&f != &r.findings.front() || r.findings.size() > 1) {
                out += "      " + std::string(verdict_name(f.status)) + ": " + f.seen + "\n";
            }
        }
        if (!r.transcript.empty()) {
            out += "      " + indented(r.transcript, "      ") + "\n";
        }
    }
    return out;
}

void count_result(run_counts *counts, verdict v)
{
    switch (v) {
    case verdict::pass: ++counts->pass; break;
    case verdict::fail: ++counts->fail; break;
    case verdict::warn: ++counts->warn; break;
    case verdict::info: ++counts->info; break;
    case verdict::skip: ++counts->skip; break;
    }
}

std::string summary_line(role who, const run_counts &c, double seconds)
{
    char buf[200];
    const int total = c.pass + c.fail + c.warn + c.info + c.skip;
    snprintf(buf, sizeof(buf), "peer_check %s: %d cases, %d PASS, %d FAIL, %d WARN, %d INFO, %d SKIP in %.1f s",
             who == role::module ? "module" : "app", total, c.pass, c.fail, c.warn, c.info, c.skip, seconds);
    return buf;
}

bool write_junit(const std::string &path, role who, const std::vector<const check_case *> &cases,
                 const std::vector<case_result> &results, bool strict, double seconds)
{
    // Groups in the order their first case runs.
    std::vector<std::string> groups;
    std::map<std::string, std::vector<size_t>> members;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string g = case_group(cases[i]->id);
        if (members.find(g) == members.end()) {
            groups.push_back(g);
        }
        members[g].push_back(i);
    }
    run_counts all;
    for (size_t i = 0; i < cases.size(); ++i) {
        count_result(&all, counted_status(results[i], strict));
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"peer_check " + std::string(who == role::module ? "module" : "app") + "\" tests=\"" +
           std::to_string(cases.size()) + "\" failures=\"" + std::to_string(all.fail) + "\" skipped=\"" +
           std::to_string(all.skip) + "\" time=\"" + seconds_text(seconds) + "\">\n";
    for (const std::string &g : groups) {
        run_counts c;
        double time = 0;
        for (size_t i : members[g]) {
            count_result(&c, counted_status(results[i], strict));
            time += results[i].ms / 1000.0;
        }
        xml += "  <testsuite name=\"" + xml_escaped(g) + "\" tests=\"" + std::to_string(members[g].size()) +
               "\" failures=\"" + std::to_string(c.fail) + "\" errors=\"0\" skipped=\"" + std::to_string(c.skip) +
               "\" time=\"" + seconds_text(time) + "\">\n";
        for (size_t i : members[g]) {
            const case_result &r = results[i];
            const std::string id = cases[i]->id;
            const verdict v = counted_status(r, strict);
            xml += "    <testcase classname=\"" + xml_escaped(g) + "\" name=\"" + xml_escaped(id.substr(g.size() + 1)) +
                   "\" time=\"" + seconds_text(r.ms / 1000.0) + "\">\n";
            const std::string what = std::string(verdict_name(v)) + "  " + id + "  " + r.worst.seen;
            if (v == verdict::fail) {
                xml += "      <failure message=\"" + xml_escaped(r.worst.seen) + "\" type=\"" +
                       verdict_name(r.worst.status) + "\">expected: " + xml_escaped(r.worst.expected) +
                       "\nobserved: " + xml_escaped(r.worst.observed) + "</failure>\n";
            } else if (v == verdict::skip) {
                xml += "      <skipped message=\"" + xml_escaped(r.worst.seen) + "\"/>\n";
            }
            xml += "      <system-out>" + xml_escaped(cases[i]->description) + "\n" + xml_escaped(what);
            if (v == verdict::warn) {
                xml += "\nexpected: " + xml_escaped(r.worst.expected) + "\nobserved: " + xml_escaped(r.worst.observed);
            }
            xml += "</system-out>\n    </testcase>\n";
        }
        xml += "  </testsuite>\n";
    }
    xml += "</testsuites>\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << xml;
    out.close();
    return static_cast<bool>(out);
}
