// XML reading and writing against references measured in the same iteration.
//
//   read:  a 5 MB document (records with attributes, repeated children, text) read into nested
//          dictionaries, against Expat alone with handlers that only count the start, end and
//          text events (the same parser settings). Counter "ratio": reader time / Expat time;
//          target at most 3.
//   write: a 10,000-node tree written by the generator, against appending the same texts (tags,
//          attributes, values, line feeds) to one string. Counter "ratio": target at most 2.
//
// Each iteration times both sides; ratios are of medians (a loaded machine stalls single runs).
//
//   build-rel/bench/periphery/periphery_xml_bench
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/Libraries/DataMapping/XMLGenerator.h"
#include "app/Libraries/DataMapping/XMLParser.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Takes its argument by value, so sorting leaves the caller's samples in the order they were
// measured. The list must not be empty, since the middle element is read without a check.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: 200 samples give index 100, 15
    // give index 7.
    return values[values.size() / 2];
}

const std::string& document() {
    // Built once, on the first call; later calls return the same string. The reading benchmark
    // makes that call before its loop, so building is not timed.
    static const std::string text = [] {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalogue version=\"3\">\n";
        // The size is tested before each record is added, so the text ends slightly past 5,000,000
        // bytes, always on a whole record.
        for (int i = 0; xml.size() < 5'000'000; ++i) {
            const std::string n = std::to_string(i);
            xml += "  <record id=\"" + n + "\" kind=\"game\">\n    <title>Game number " + n +
                   "</title>\n    <size>" + std::to_string(i * 37 % 100000) +
                   "</size>\n    <tag>arcade</tag>\n    <tag>two players</tag>\n    <vendor><name>Maker " + n +
                   "</name><site>http://example.invalid/" + n + "</site></vendor>\n  </record>\n";
        }
        return xml + "</catalogue>\n";
    }();
    return text;
}

struct Counts {
    size_t starts = 0, ends = 0, texts = 0;
};

size_t expatEventCount(const std::string& xml) {
    Counts counts;
    // Creates a namespace-aware parser; the line feed is what Expat puts between a namespace URI
    // and a local name.
    XML_Parser parser = XML_ParserCreateNS("UTF-8", '\n');
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(parser, &counts);
    // Lambdas without captures convert to the plain function pointers Expat takes, so the counts
    // reach them through the user data pointer.
    XML_SetElementHandler(
        parser, [](void* c, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(c)->starts; },
        [](void* c, const XML_Char*) { ++static_cast<Counts*>(c)->ends; });
    // Expat may deliver one run of text in several calls, and also reports the white space between
    // elements, so this counts calls, not text nodes.
    XML_SetCharacterDataHandler(parser, [](void* c, const XML_Char*, int) { ++static_cast<Counts*>(c)->texts; });
    // The length is passed as an int, so the document must stay below 2 GB. XML_TRUE marks this
    // buffer as the last one.
    XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    XML_ParserFree(parser);
    return counts.starts + counts.ends + counts.texts;
}

void BM_ReadDocument(benchmark::State& state) {
    const std::string& xml = document();
    std::vector<double> expat, reader;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(expatEventCount(xml));
        const auto t1 = Clock::now();
        // The result lives until the end of the iteration, so freeing the dictionaries falls
        // outside the reader's time, while Expat's time includes freeing its parser.
        auto result = quendle::XMLParser::dictionaryForXMLData(xml);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(result);
        if (!result) state.SkipWithError("the document did not read");
        expat.push_back(seconds(t0, t1));
        reader.push_back(seconds(t1, t2));
        // Only the reader's time becomes the benchmark's row; Expat's shows up in the counters.
        state.SetIterationTime(seconds(t1, t2));
    }
    state.counters["MB"] = static_cast<double>(xml.size()) / 1e6;
    state.counters["expat_ms"] = median(expat) * 1e3;
    state.counters["ratio"] = median(reader) / median(expat);
}

std::shared_ptr<quendle::XMLNode> tree(size_t nodes) {
    auto root = quendle::XMLNode::nodeWithElementName("catalogue", quendle::XMLNode::Attributes{{"version", "3"}});
    size_t made = 1;
    // Each pass adds four nodes, a record and its three children, to a count that starts at one
    // for the root. For 10,000 the loop stops after 2,500 records, at 10,001 nodes.
    for (int i = 0; made < nodes; ++i) {
        auto record = quendle::XMLNode::nodeWithElementName(
            "record", quendle::XMLNode::Attributes{{"id", std::to_string(i)}, {"kind", "game"}});
        record->addChildNode(quendle::XMLNode::nodeWithElementName("title", "Game number " + std::to_string(i)));
        record->addChildNode(quendle::XMLNode::nodeWithElementName("size", std::to_string(i * 37 % 100000)));
        record->addChildNode(quendle::XMLNode::nodeWithElementName("tag", std::string("arcade")));
        root->addChildNode(record);
        made += 4;
    }
    return root;
}

// The same texts in the same order, appended to one string without a tree.
size_t concatenate(const quendle::XMLNode& node, std::string& out) {
    out += '<';
    out += node.elementName();
    if (node.attributes()) {
        // Names and values are appended unescaped, which suits this tree because its texts hold no
        // markup characters.
        for (const auto& [name, value] : *node.attributes()) {
            out += ' ';
            out += name;
            out += "=\"";
            out += value;
            out += '"';
        }
    }
    out += '>';
    // Children take precedence: a node with both children and a value writes only the children.
    if (const auto children = node.allChildNodes(); children && !children->empty()) {
        for (const auto& child : *children) {
            out += '\n';
            concatenate(*child, out);
        }
        // Puts the closing tag on its own line after the last child; a node without children stays
        // on one line.
        out += '\n';
    } else if (node.elementValue()) {
        out += *node.elementValue();
    }
    out += "</";
    out += node.elementName();
    out += '>';
    // This is the length of the whole string so far, not of this node alone; the recursive calls
    // ignore it.
    return out.size();
}

void BM_WriteTree(benchmark::State& state) {
    const auto root = tree(10'000);
    const auto generator = quendle::XMLGenerator::generatorWithDeclaration(
        quendle::XMLDeclaration::declarationWithVersion("1.0", "UTF-8"), root);
    std::vector<double> reference, writer;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The string starts without reserved space, so its regrowth and the declaration's text
        // count towards the reference time.
        std::string out = quendle::XMLDeclaration::declarationWithVersion("1.0", "UTF-8")->stringValue() + "\n";
        benchmark::DoNotOptimize(concatenate(*root, out));
        const auto t1 = Clock::now();
        const std::string text = generator->stringValue();
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(text.data());
        // Compared after both timings, so the check costs neither side, and the ratio stands for
        // identical output.
        if (text != out) state.SkipWithError("the generator and the reference differ");
        reference.push_back(seconds(t0, t1));
        writer.push_back(seconds(t1, t2));
        state.SetIterationTime(seconds(t1, t2));
    }
    state.counters["ratio"] = median(writer) / median(reference);
}

}  // namespace

// Manual time is needed because each iteration also runs the reference; the fixed count gives the
// medians 15 samples.
BENCHMARK(BM_ReadDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_WriteTree)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK_MAIN();
