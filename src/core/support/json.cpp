/*
 * Parses outside JSON under a nesting limit and converts between Json and QString.
 * DepthBoundBuilder counts open containers while the library's SAX parser drives it, so a refusal
 * comes during the parse, not after a tree is built.
 */
#include "core/support/json.h"

namespace kav {

namespace {

// The parser's own tree builder, refusing each level past the limit as it opens.
class DepthBoundBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using json_sax_dom_parser::json_sax_dom_parser;

    // Hides the base method without being virtual; sax_parse is a template and calls the builder
    // by its own type.
    bool start_object(std::size_t size)
    {
        enter();
        return json_sax_dom_parser::start_object(size);
    }
    bool end_object()
    {
        --m_depth;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t size)
    {
        enter();
        return json_sax_dom_parser::start_array(size);
    }
    bool end_array()
    {
        --m_depth;
        return json_sax_dom_parser::end_array();
    }

private:
    void enter()
    {
        // Level 128 is accepted; opening level 129 throws before the container is added.
        if (++m_depth > kMaxOutsideJsonDepth)
            throw JsonTooDeepError();
    }

    int m_depth = 0;
};

} // namespace

JsonTooDeepError::JsonTooDeepError()
    : FormatError(QStringLiteral("JSON verisi %1 düzeyden daha derin iç içe geçmiş.").arg(kMaxOutsideJsonDepth))
{}

Json parseOutsideJson(std::string_view text)
{
    // The builder fills this through a reference, so it must outlive the builder.
    Json result;
    DepthBoundBuilder builder(result);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return result;
}

QString jsonText(const Json &j)
{
    return QString::fromStdString(j.dump());
}

Json jsonOrNull(const std::optional<QString> &s)
{
    return s ? Json(s->toStdString()) : Json(nullptr);
}

} // namespace kav
