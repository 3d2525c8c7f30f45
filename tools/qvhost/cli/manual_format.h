// The module manual's pages as a few kinds of blocks, written as Markdown
// (for the repository) or as self-contained HTML (for the Windows archive)
// from the same data, so the two never tell different things.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qvhost
{

struct ManualBlock
{
    enum class Kind
    {
        Heading,   // text, level
        Paragraph, // text
        Table,     // rows, the first the header
        Image,     // text (the caption), link (the picture)
        Code,      // text
        Links,     // items: (text, link) each, a bulleted list
        Bullets,   // items: (text, "") each
    };
    Kind kind = Kind::Paragraph;
    int level = 1;
    std::string text;
    std::string link;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::pair<std::string, std::string>> items;
};

struct ManualDocument
{
    std::string title;
    std::vector<ManualBlock> blocks;
};

// Links end in ".md"; the HTML writer makes them ".html".
std::string toMarkdown(const ManualDocument& document);
std::string toHtml(const ManualDocument& document);

} // namespace qvhost
