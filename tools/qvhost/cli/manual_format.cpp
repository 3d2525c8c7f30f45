/*
 * Renders a ManualDocument, a title and a list of blocks, as Markdown or as a standalone HTML
 * page. Each format has one per-block function that switches on the block kind. toMarkdown
 * separates blocks with a blank line; toHtml wraps them in a page with an inline style. Both treat
 * Links and Bullets alike, but only HTML rewrites .md links to .html, so each format's pages link
 * to pages of the same format.
 */
#include "manual_format.h"

namespace qvhost
{

namespace
{

// A table cell must stay on one line and keep its bars to itself.
std::string cell(const std::string& text)
{
    // Example: "a|b" followed by a newline and "c" becomes "a\|b c".
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string("\\|") : c == '\n' ? std::string(" ") : std::string(1, c);
    return out;
}

// Replaces only &, <, > and the double quote; the attributes built below are all double-quoted.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string htmlLink(const std::string& link)
{
    const std::string md = ".md";
    // Example: "QVX.md" becomes "QVX.html". ".md" alone and "notes.txt" pass unchanged, since the
    // link must be longer than the suffix.
    if (link.size() > md.size() && link.compare(link.size() - md.size(), md.size(), md) == 0)
        return link.substr(0, link.size() - md.size()) + ".html";
    return link;
}

void markdownBlock(const ManualBlock& b, std::string& out)
{
    using Kind = ManualBlock::Kind;
    switch (b.kind)
    {
    case Kind::Heading:
        // Level gives the number of hashes: level 2 with text "Pins" writes "## Pins".
        out += std::string(static_cast<size_t>(b.level), '#') + " " + b.text + "\n";
        break;
    case Kind::Paragraph:
        out += b.text + "\n";
        break;
    case Kind::Table:
        // The first row is the header. A separator row follows it with one "| --- " per cell of
        // that row, so ["pin", "name"] gives "| pin | name |" then "| --- | --- |".
        for (size_t r = 0; r < b.rows.size(); ++r)
        {
            for (const auto& c : b.rows[r])
                out += "| " + cell(c) + " ";
            out += "|\n";
            if (r == 0)
            {
                for (size_t c = 0; c < b.rows[r].size(); ++c)
                    out += "| --- ";
                out += "|\n";
            }
        }
        break;
    case Kind::Image:
        // The image is followed by its text again, in italics, as a caption paragraph.
        out += "![" + b.text + "](" + b.link + ")\n\n*" + b.text + "*\n";
        break;
    case Kind::Code:
        // Code text goes into a fence unchanged; only the HTML form escapes it.
        out += "```\n" + b.text + "\n```\n";
        break;
    case Kind::Links:
    case Kind::Bullets:
        for (const auto& [text, link] : b.items)
            out += link.empty() ? "- " + text + "\n" : "- [" + text + "](" + link + ")\n";
        break;
    }
}

void htmlTable(const ManualBlock& b, std::string& out)
{
    out += "<table>\n";
    for (size_t r = 0; r < b.rows.size(); ++r)
    {
        // The first row's cells are header cells; all later rows use td.
        const char* tag = r == 0 ? "th" : "td";
        out += "<tr>";
        for (const auto& c : b.rows[r])
            out += std::string("<") + tag + ">" + escaped(c) + "</" + tag + ">";
        out += "</tr>\n";
    }
    out += "</table>\n";
}

void htmlBlock(const ManualBlock& b, std::string& out)
{
    using Kind = ManualBlock::Kind;
    // Computed for every block but used only by headings.
    const std::string level = std::to_string(b.level);
    switch (b.kind)
    {
    case Kind::Heading:
        out += "<h" + level + ">" + escaped(b.text) + "</h" + level + ">\n";
        break;
    case Kind::Paragraph:
        out += "<p>" + escaped(b.text) + "</p>\n";
        break;
    case Kind::Table:
        htmlTable(b, out);
        break;
    case Kind::Image:
        out += "<figure><img src=\"" + escaped(b.link) + "\" alt=\"" + escaped(b.text) +
               "\"><figcaption>" + escaped(b.text) + "</figcaption></figure>\n";
        break;
    case Kind::Code:
        out += "<pre><code>" + escaped(b.text) + "</code></pre>\n";
        break;
    case Kind::Links:
    case Kind::Bullets:
        out += "<ul>\n";
        for (const auto& [text, link] : b.items)
            out += link.empty() ? "<li>" + escaped(text) + "</li>\n"
                                : "<li><a href=\"" + escaped(htmlLink(link)) + "\">" +
                                      escaped(text) + "</a></li>\n";
        out += "</ul>\n";
        break;
    }
}

// Embedded in each page's head, so an HTML page needs no separate stylesheet.
const char* const kStyle =
    "body{font-family:sans-serif;max-width:60em;margin:1em auto;padding:0 1em}"
    "table{border-collapse:collapse}td,th{border:1px solid #aaa;padding:2px 6px;"
    "vertical-align:top}img{max-width:100%}pre{background:#eee;padding:6px;overflow-x:auto}";

} // namespace

std::string toMarkdown(const ManualDocument& document)
{
    std::string out;
    for (size_t i = 0; i < document.blocks.size(); ++i)
    {
        // Every block ends with a newline, so this extra one leaves a blank line between blocks,
        // which Markdown needs to keep them apart.
        if (i > 0)
            out += "\n";
        markdownBlock(document.blocks[i], out);
    }
    return out;
}

std::string toHtml(const ManualDocument& document)
{
    // The title is escaped like any text. The style string is inserted as it is.
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                      escaped(document.title) + "</title><style>" + kStyle +
                      "</style></head><body>\n";
    for (const auto& block : document.blocks)
        htmlBlock(block, out);
    return out + "</body></html>\n";
}

} // namespace qvhost
