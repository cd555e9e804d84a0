// Display filters over a whole capture: which packets the rows leave to be
// dissected and how deep, the read-ahead of re-reads, the dissections a pass
// keeps for a page, and what filters keep between calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "corpus.hpp"
#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/filter/cache.hpp"
#include "velmora/pcap/filter/select.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap::filter {
namespace {

using namespace velmora::pcap::testing;

// Every corpus frame in one pcapng file, an interface per link type.
Bytes corpus_capture() {
  PcapngWriter w;
  w.section();
  std::map<std::uint16_t, std::uint32_t> interfaces;
  for (const auto& f : corpus::frames()) {
    if (interfaces.contains(f.link_type)) continue;
    w.interface(f.link_type);
    interfaces.emplace(f.link_type, static_cast<std::uint32_t>(interfaces.size()));
  }
  std::uint64_t ticks = 1700000000000000;
  for (const auto& f : corpus::frames()) w.enhanced(interfaces.at(f.link_type), ticks += 1000, f.bytes);
  return w.bytes();
}

// The corpus capture on disk and its index.
struct Indexed {
  velmora::testing::TempDir dir;
  OpenedCapture capture;
  analysis::CaptureIndex index;

  explicit Indexed(const Bytes& bytes, const std::string& name = "c.pcapng") {
    const auto path = dir / name;
    velmora::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
    auto opened = open_capture(path);
    if (!opened) throw std::runtime_error(opened.error().message());
    capture = std::move(*opened);
    auto built = analysis::build_flow_table(capture, {});
    if (!built) throw std::runtime_error(built.error().message());
    index = std::move(*built);
  }

  RawPacket read(std::uint64_t position) const {
    auto file = open_capture_file(capture, index.sections);
    EXPECT_TRUE(file.has_value());
    auto raw = file->read_packet_at(position + 1, index.rows[position].record_offset);
    EXPECT_TRUE(raw.has_value()) << raw.error().message();
    return std::move(*raw);
  }
  DissectedPacket detail(std::uint64_t position) const {
    return dissect_frame(read(position).ref(), true, analysis::row_retransmitted(index, position));
  }
};

std::string value_text(const PacketField* f) { return f ? format_field_value(f->value) : "(absent)"; }

// Where the rows may answer for the dissection: every field a filter reads
// from a dissection sits in a layer of one of its protocols, that protocol is
// in the packet's row, and a dissection of only those layers gives the same
// value as the whole detail.
TEST(FilterSelect, EveryDissectedFieldIsInTheLayersItsFilterDissects) {
  Indexed c(corpus_capture());
  ASSERT_EQ(c.index.rows.size(), corpus::frames().size());
  std::size_t checked = 0;
  for (std::uint64_t i = 0; i < c.index.rows.size(); ++i) {
    SCOPED_TRACE(corpus::frames()[i].name);
    const auto raw = c.read(i);
    const auto detail = dissect_frame(raw.ref(), true, analysis::row_retransmitted(c.index, i));
    EXPECT_EQ(detail.protocols, c.index.rows[i].protocols);
    for (const auto& layer : detail.layers) {
      for (const auto& field : layer.fields) {
        if (field.id == k_no_field) continue;
        const auto layers = field_layers(field_spec(field.id));
        if (layers == 0) continue;
        ++checked;
        EXPECT_TRUE((layers >> static_cast<unsigned>(layer.protocol)) & 1u)
            << field.name << " in a " << protocol_name(layer.protocol) << " layer";
        EXPECT_NE(layers & c.index.rows[i].protocols, 0u) << field.name;
      }
    }
    for (const auto& entry : filter_catalogue()) {
      const auto& spec = *find_field_spec(entry.name);
      const auto layers = field_layers(spec);
      if (layers == 0) continue;
      const auto shallow = dissect_frame_layers(raw.ref(), layers, analysis::row_retransmitted(c.index, i));
      EXPECT_EQ(value_text(find_field(shallow, spec.id)), value_text(find_field(detail, spec.id))) << entry.name;
    }
  }
  // The corpus shows the fields of every dissector.
  EXPECT_GT(checked, 100u);
}

// Rows of three packets by their protocol sets and ports.
FilterRow row_of(std::initializer_list<ProtocolId> protocols, std::uint16_t sport, std::uint16_t dport) {
  FilterRow r;
  r.protocols = std::uint64_t{1} << static_cast<unsigned>(ProtocolId::eth);
  for (auto p : protocols) r.protocols |= std::uint64_t{1} << static_cast<unsigned>(p);
  r.src_port = sport;
  r.dst_port = dport;
  return r;
}

TEST(FilterSelect, TheRowDecidesWhereNoLayerAFieldIsReadFromCanBe) {
  using P = ProtocolId;
  const FilterRow tcp80 = row_of({P::ipv4, P::tcp}, 5000, 80);
  const FilterRow dns = row_of({P::ipv4, P::udp, P::dns}, 5000, 53);
  const FilterRow mdns = row_of({P::ipv4, P::udp, P::mdns}, 5353, 5353);
  const FilterRow udp = row_of({P::ipv4, P::udp}, 9999, 9999);
  using V = RowVerdict;
  struct Case {
    const char* filter;
    const FilterRow& row;
    RowVerdict verdict;
  };
  const Case cases[] = {
      {"dns.qry.name contains \"x\"", tcp80, V::no},
      {"dns.qry.name contains \"x\"", dns, V::unknown},
      {"dns.qry.name contains \"x\"", mdns, V::unknown},
      {"not dns.qry.name contains \"x\"", tcp80, V::yes},
      {"not dns.qry.name contains \"x\"", dns, V::unknown},
      {"dns.id == 1 || tcp.port == 80", tcp80, V::yes},
      {"dns.id == 1 || tcp.port == 80", udp, V::no},
      {"dns.id == 1 || tcp.port == 80", dns, V::unknown},
      {"dns.id == 1 && tcp.port == 80", dns, V::no},
      {"dns.id == 1 && tcp.port == 80", tcp80, V::no},
      {"dns.id == 1 && udp.port == 53", dns, V::unknown},
      {"dns.id == 1 && udp.port == 53", mdns, V::no},
      {"http.request.uri contains \"/api\" and tcp", udp, V::no},
      {"eth.src == 00:00:00:00:00:01", udp, V::unknown},
      {"tcp.window == 0 && dns.id == 1", tcp80, V::no},
      {"tcp.window == 0 || dns.id == 1", tcp80, V::unknown},
      {"tcp.window == 0 || dns.id == 1", udp, V::no},
      {"tcp.port == 80", tcp80, V::yes},
      {"tcp.window == 0", tcp80, V::yes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto compiled = compile_filter(c.filter);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(compiled));
    FilterContext ctx{c.row, 0, std::nullopt, 0, nullptr};
    EXPECT_EQ(static_cast<int>(row_verdict(std::get<DisplayFilter>(compiled), ctx)), static_cast<int>(c.verdict));
  }
}

TEST(FilterSelect, DissectingFiltersReadOnlyTheLayersOfTheirFields) {
  const std::pair<const char*, std::vector<ProtocolId>> cases[] = {
      {"tcp.port == 80", {}},
      {"dns.qry.name contains \"x\"", {ProtocolId::dns, ProtocolId::mdns}},
      {"http.request.uri contains \"/api\" or tls.handshake.type == 1", {ProtocolId::http, ProtocolId::tls}},
      {"tcp.window > 5 and not eth.addr == 00:00:00:00:00:01", {ProtocolId::tcp, ProtocolId::eth}},
      {"tacplus.type == 1", {ProtocolId::tacacs}},
  };
  for (const auto& [text, protocols] : cases) {
    SCOPED_TRACE(text);
    auto compiled = compile_filter(text);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(compiled));
    std::uint64_t expected = 0;
    for (auto p : protocols) expected |= std::uint64_t{1} << static_cast<unsigned>(p);
    EXPECT_EQ(std::get<DisplayFilter>(compiled).layers, expected);
  }
}

std::vector<std::uint64_t> every_packet_dissected(const Indexed& c, const std::vector<DissectedPacket>& details,
                                                  const DisplayFilter& f) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < c.index.rows.size(); ++i)
    if (eval_filter_in_context(f, c.index, i, details[i])) out.push_back(i);
  return out;
}

// The pass that skips and dissects shallowly selects what dissecting every
// packet in full detail selects: for a test of each catalogue field and for
// comparisons, negations and mixes with row fields.
TEST(FilterSelect, MatchesAreThoseOfDissectingEveryPacketInFull) {
  Indexed c(corpus_capture());
  std::vector<DissectedPacket> details;
  for (std::uint64_t i = 0; i < c.index.rows.size(); ++i) details.push_back(c.detail(i));
  std::vector<std::string> filters;
  for (const auto& entry : filter_catalogue()) {
    filters.emplace_back(entry.name);
    filters.push_back("not " + std::string(entry.name));
  }
  for (const char* text : {"dns.qry.name contains \"example\"", "dns.qry.name contains \"example\" and udp",
                           "http.request.uri contains \"index\"", "http.request.method == \"GET\" or tcp.port == 443",
                           "tcp.window > 1000 and dns", "not (dns.id == 0x1234 or tls.handshake.type == 2)",
                           "eth.addr == 00:11:22:33:44:55 and ip.proto == 17", "icmp.mtu == 1400 or arp.opcode == 2"}) {
    filters.emplace_back(text);
  }
  std::size_t nonempty = 0;
  for (const auto& text : filters) {
    SCOPED_TRACE(text);
    auto compiled = compile_filter(text);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(compiled));
    const auto& f = std::get<DisplayFilter>(compiled);
    auto selected = select_packets(f, c.index, c.capture);
    ASSERT_TRUE(selected.has_value());
    const auto expected = every_packet_dissected(c, details, f);
    EXPECT_EQ(*selected, expected);
    if (!expected.empty() && expected.size() < c.index.rows.size()) ++nonempty;
  }
  EXPECT_GT(nonempty, filters.size() / 2);
}

TEST(FilterSelect, APassKeepsTheWholeDissectionsOfThePagesMatches) {
  Indexed c(corpus_capture());
  // The TLS packets match from their rows; the DNS ones only once dissected.
  auto compiled = compile_filter("tcp.port == 443 or dns.qry.name contains \"example\"");
  ASSERT_TRUE(std::holds_alternative<DisplayFilter>(compiled));
  const auto& f = std::get<DisplayFilter>(compiled);
  const auto all = select_matches(f, c.index, c.capture);
  ASSERT_TRUE(all.has_value());
  ASSERT_GE(all->positions.size(), 6u);
  EXPECT_TRUE(all->kept.empty());

  const SelectOptions page{1, 4};
  const auto paged = select_matches(f, c.index, c.capture, page);
  ASSERT_TRUE(paged.has_value());
  EXPECT_EQ(paged->positions, all->positions);
  const std::vector<std::uint64_t> shown(all->positions.begin() + 1, all->positions.begin() + 5);
  std::vector<std::uint64_t> dissected_for_the_filter;
  for (auto p : shown)
    if (c.index.rows[p].has(ProtocolId::dns)) dissected_for_the_filter.push_back(p);
  ASSERT_FALSE(dissected_for_the_filter.empty());
  std::vector<std::uint64_t> kept;
  for (const auto& [position, dissection] : paged->kept) {
    kept.push_back(position);
    const auto whole = c.detail(position);
    EXPECT_EQ(dissection.info, whole.info);
    EXPECT_EQ(dissection.layers.size(), whole.layers.size());
  }
  EXPECT_EQ(kept, dissected_for_the_filter);
}

// A pass dissects the packets whose rows leave its answer open, each once,
// whether or not it keeps dissections for a page; the rest not at all.
TEST(FilterSelect, APassDissectsEachOpenPacketOnce) {
  Indexed c(corpus_capture());
  const struct {
    std::string_view text;
    bool dissects;
  } cases[] = {{"dns.qry.name contains \"example\"", true},
               {"tcp.port == 443 or dns.qry.name contains \"example\"", true},
               {"not http.request.method == \"GET\"", true},
               {"udp or tcp.flags.syn == 1", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    auto compiled = compile_filter(k.text);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(compiled));
    const auto& f = std::get<DisplayFilter>(compiled);
    std::uint64_t open = 0;
    for (std::uint64_t i = 0; i < c.index.rows.size(); ++i) {
      const auto row = filter_row_at(c.index, i);
      const FilterContext ctx{row, i, i ? std::optional(c.index.rows[i - 1].timestamp) : std::nullopt, c.index.first_ts,
                              nullptr};
      if (row_verdict(f, ctx) == RowVerdict::unknown) ++open;
    }
    EXPECT_EQ(open > 0, k.dissects);
    for (const SelectOptions options : {SelectOptions{}, SelectOptions{0, 1000}, SelectOptions{2, 3}}) {
      const auto before = detailed_dissections();
      const auto selected = select_matches(f, c.index, c.capture, options);
      ASSERT_TRUE(selected.has_value());
      EXPECT_EQ(detailed_dissections() - before, open);
    }
  }
}

TEST(FilterSelect, ReadAheadReadsWhatSingleReadsDo) {
  PcapWriter pcap;
  for (const auto& f : corpus::frames())
    if (f.link_type == 1) pcap.add(f.bytes, 100, 5);
  for (const auto& [bytes, name] : {std::pair{pcap.bytes(), "c.pcap"}, std::pair{corpus_capture(), "c.pcapng"}}) {
    SCOPED_TRACE(name);
    Indexed c(bytes, name);
    auto file = open_capture_file(c.capture, c.index.sections);
    ASSERT_TRUE(file.has_value());
    // A block smaller than the largest record, so that one is read past it.
    ReadAhead ahead(512);
    std::vector<std::uint64_t> order;
    for (std::uint64_t i = 0; i < c.index.rows.size(); ++i) order.push_back(i);
    // In file order, then backwards and from the middle.
    std::vector<std::uint64_t> mixed(order.rbegin(), order.rend());
    std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2), order.end());
    mixed.insert(mixed.begin(), order.begin(), order.end());
    for (auto i : mixed) {
      auto single = file->read_packet_at(i + 1, c.index.rows[i].record_offset);
      auto through = file->read_packet_at(i + 1, c.index.rows[i].record_offset, ahead);
      ASSERT_TRUE(single.has_value() && through.has_value());
      EXPECT_EQ(through->bytes, single->bytes) << i;
      EXPECT_EQ(through->timestamp, single->timestamp);
      EXPECT_EQ(through->original_length, single->original_length);
      EXPECT_EQ(through->link_kind, single->link_kind);
    }
    // Past the end of the file, both fail alike.
    const auto past = c.index.size + 4;
    EXPECT_FALSE(file->read_packet_at(1, past, ahead).has_value());
  }
}

TEST(CompiledFilters, ATextCompilesOnceWhileItIsAmongTheMostRecent) {
  CompiledFilters cache(2);
  using Shared = std::shared_ptr<const DisplayFilter>;
  auto tcp = std::get<Shared>(cache.compile("tcp"));
  EXPECT_EQ(std::get<Shared>(cache.compile("tcp")), tcp);
  EXPECT_EQ(tcp->source, "tcp");
  // A failure is kept as well, with its position.
  const auto bad = std::get<FilterError>(cache.compile("tcp &&"));
  EXPECT_EQ(std::get<FilterError>(cache.compile("tcp &&")), bad);
  EXPECT_EQ(bad.position, 4u);
  EXPECT_EQ(cache.size(), 2u);
  // "tcp" was used last, so "udp" pushes out the failure.
  EXPECT_EQ(std::get<Shared>(cache.compile("tcp")), tcp);
  auto udp = std::get<Shared>(cache.compile("udp"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(std::get<Shared>(cache.compile("tcp")), tcp);
  EXPECT_EQ(std::get<Shared>(cache.compile("udp")), udp);
  // White space makes another text.
  EXPECT_NE(std::get<Shared>(cache.compile(" udp")), udp);
  EXPECT_NE(std::get<Shared>(cache.compile("tcp")), tcp);
  // A very long text is compiled each time and kept out.
  const std::string long_text = "http.host == \"" + std::string(CompiledFilters::k_longest_kept_text, 'a') + "\"";
  const auto before = cache.compile("udp");
  EXPECT_NE(std::get<Shared>(cache.compile(long_text)), std::get<Shared>(cache.compile(long_text)));
  EXPECT_EQ(cache.compile("udp"), before);
}

Positions positions(std::size_t n) { return std::make_shared<const std::vector<std::uint64_t>>(n, 7); }

TEST(FilterResults, KeepsTheMostRecentWithinItsCountAndBytes) {
  analysis::CaptureIndex index;
  index.generation = 5;
  const auto a = positions(10), b = positions(10), c = positions(10), d = positions(100);
  {
    FilterResults results({2, 1000});
    results.store("a", index, a);
    results.store("b", index, b);
    EXPECT_EQ(results.find("a", index), a);
    results.store("c", index, c);
    // "b" was the least recently used.
    EXPECT_EQ(results.find("b", index), nullptr);
    EXPECT_EQ(results.find("a", index), a);
    EXPECT_EQ(results.find("c", index), c);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results.bytes(), 2 * (80u + 1u));
  }
  {
    FilterResults results({8, 1000});
    for (const auto& [text, p] : {std::pair{"a", a}, std::pair{"b", b}, std::pair{"c", c}})
      results.store(text, index, p);
    // 100 matches take 801 bytes: the oldest of the others goes.
    results.store("d", index, d);
    EXPECT_EQ(results.find("a", index), nullptr);
    EXPECT_EQ(results.find("b", index), b);
    EXPECT_EQ(results.find("c", index), c);
    EXPECT_EQ(results.find("d", index), d);
    EXPECT_EQ(results.bytes(), 81u + 81u + 801u);
    // A result over the byte limit alone is not kept, nor is the old one of its text.
    results.store("c", index, positions(200));
    EXPECT_EQ(results.find("c", index), nullptr);
    EXPECT_EQ(results.find("d", index), d);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results.bytes(), 81u + 801u);
  }
}

Bytes dns_frame(const std::string& name) {
  return corpus::udp4_frame("10.0.0.1", 40000, "10.0.0.53", 53, corpus::dns_query(1, name, 1));
}

std::vector<std::uint64_t> run(FilterResults& results, const char* text, const Indexed& c,
                               const analysis::CaptureIndex& index, bool& ran) {
  ran = false;
  if (auto found = results.find(text, index)) return *found;
  ran = true;
  auto compiled = compile_filter(text);
  auto selected = select_packets(std::get<DisplayFilter>(compiled), index, c.capture);
  EXPECT_TRUE(selected.has_value());
  results.store(text, index, std::make_shared<const std::vector<std::uint64_t>>(*selected));
  return *selected;
}

// A live capture grows while it is open, and a file may be indexed again
// after it changed with as many packets as before: a filter's kept matches
// are served for neither.
TEST(FilterResults, AResultIsNotServedOnceTheCaptureHasChanged) {
  PcapWriter w;
  for (const char* name : {"a.example.com", "b.example.org", "c.example.com"}) w.add(dns_frame(name), 100, 0);
  Indexed c(w.bytes(), "live.pcap");
  FilterResults results;
  const char* text = "dns.qry.name contains \"example.com\"";
  bool ran = false;
  EXPECT_EQ(run(results, text, c, c.index, ran), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(ran);
  EXPECT_EQ(run(results, text, c, c.index, ran), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_FALSE(ran);

  // The capture grows by one packet, which the index takes in.
  w.add(dns_frame("d.example.com"), 101, 0);
  velmora::testing::write_file(c.capture.path, std::string(w.bytes().begin(), w.bytes().end()));
  auto reader = open_packet_reader(c.capture.path, c.capture.format);
  ASSERT_TRUE(reader.has_value());
  for (int seen = 0; seen < 4;) {
    auto outcome = reader->next_record();
    ASSERT_TRUE(outcome.has_value() && *outcome != ReadOutcome::End);
    if (*outcome == ReadOutcome::Packet && ++seen == 4) {
      ASSERT_TRUE(analysis::analyze_packet(c.index, reader->current()));
    }
  }
  EXPECT_EQ(run(results, text, c, c.index, ran), (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_TRUE(ran);

  // The file is written anew with as many packets, and indexed again.
  PcapWriter again;
  for (const char* name : {"a.example.org", "b.example.com", "c.example.org", "d.example.org"})
    again.add(dns_frame(name), 100, 0);
  velmora::testing::write_file(c.capture.path, std::string(again.bytes().begin(), again.bytes().end()));
  auto rebuilt = analysis::build_flow_table(c.capture, {});
  ASSERT_TRUE(rebuilt.has_value());
  ASSERT_EQ(rebuilt->rows.size(), c.index.rows.size());
  EXPECT_EQ(run(results, text, c, *rebuilt, ran), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmora::pcap::filter
