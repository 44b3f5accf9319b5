/*
 * Exercises the directory's table of registrations on its own, with fixed answers in place of real
 * pings. Each test starts from an empty table, fills it through registerSatellite and checks the
 * return codes, the ids, what lookup finds and the notices that a change hands back as its result.
 * Steps within a test build on each other: ids from earlier registrations go into later calls, and
 * the expected notices depend on who is still registered and watched at that point.
 */
#include "DirectoryTable.h"

#include <gtest/gtest.h>

namespace {

// Host and address are the same for every registration, so the port alone decides whether two of
// them are at the same place.
DirectoryRegistration sat(const std::wstring& name, uint16_t port, std::initializer_list<const wchar_t*> services)
{
    DirectoryRegistration r;
    r.name = name;
    r.host = L"127.0.0.1";
    r.address = L"127.0.0.1";
    r.port = port;
    for (const wchar_t* s : services) r.services[s] = L"help";
    return r;
}

// The prober's answer decides whether the present holder of a name still counts as there when
// another registration claims it.
const DirectoryTable::Prober alive = [](const DirectoryRegistration&) { return true; };
const DirectoryTable::Prober dead = [](const DirectoryRegistration&) { return false; };

} // namespace

TEST(DirectoryTable, IdsIncreaseAndAKnownIdReplacesItsServices)
{
    DirectoryTable table;
    const auto a = table.registerSatellite(sat(L"A", 1000, {L"x"}), 0, alive);
    const auto b = table.registerSatellite(sat(L"B", 1001, {L"x"}), 0, alive);
    EXPECT_EQ(a.returnCode, 0);
    EXPECT_LT(a.id, b.id);
    // The new service list replaces the old one instead of adding to it: x is gone afterwards and
    // only y is found. The name differs in case from the one held under this id, and the size
    // stays 2.
    const auto again = table.registerSatellite(sat(L"a", 1000, {L"y"}), a.id, alive);
    EXPECT_EQ(again.id, a.id);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.lookup(L"A", L"x", L"MainRegister").empty());
    EXPECT_EQ(table.lookup(L"A", L"Y", L"MainRegister").size(), 1u);
}

TEST(DirectoryTable, LookupByDestination)
{
    DirectoryTable table;
    table.registerSatellite(sat(L"MainRegister", 29831, {L"Register"}), 0, alive);
    table.registerSatellite(sat(L"A", 1000, {L"echo"}), 0, alive);
    table.registerSatellite(sat(L"B", 1001, {L"echo"}), 0, alive);
    table.registerSatellite(sat(L"C", 1002, {L"other"}), 0, alive);
    struct Case {
        const wchar_t* destination;
        const wchar_t* service;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"ALL", L"echo", {L"A", L"B"}},   {L"all", L"ECHO", {L"A", L"B"}},         {L"any", L"echo", {L"A"}},
        {L"b", L"echo", {L"B"}},           {L"C", L"echo", {}},                     {L"nobody", L"echo", {}},
        {L"ALL", L"missing", {}},          {L"MainRegister", L"whatever", {L"MainRegister"}},
    };
    // Comparing whole vectors checks the order too: ALL must give A before B, as they were
    // registered, and any gives A alone. MainRegister declares only Register, yet is found for
    // "whatever", since it is the name passed as the third argument.
    for (const auto& c : cases) {
        std::vector<std::wstring> names;
        for (const auto& r : table.lookup(c.destination, c.service, L"MainRegister")) names.push_back(r.name);
        EXPECT_EQ(names, c.names) << c.destination << " / " << c.service;
    }
}

TEST(DirectoryTable, ANameHeldElsewhereIsRefusedWhileItsHolderAnswers)
{
    DirectoryTable table;
    const auto first = table.registerSatellite(sat(L"Media", 1000, {L"x"}), 0, alive);
    const auto refused = table.registerSatellite(sat(L"MEDIA", 2000, {L"x"}), 0, alive);
    EXPECT_EQ(refused.returnCode, DirectoryTable::kNameTaken);
    // The refused claim must leave the holder untouched, still on port 1000. at(0) throws on an
    // empty result, so a lost entry fails the test instead of being read out of bounds.
    EXPECT_EQ(table.lookup(L"Media", L"x", L"MainRegister").at(0).port, 1000);
    // A holder that fails its ping is replaced.
    const auto taken = table.registerSatellite(sat(L"Media", 2000, {L"x"}), 0, dead);
    EXPECT_EQ(taken.returnCode, 0);
    EXPECT_NE(taken.id, first.id);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.lookup(L"Media", L"x", L"MainRegister").at(0).port, 2000);
    // The same name at the same place under a new id is the same satellite come back.
    const auto back = table.registerSatellite(sat(L"Media", 2000, {L"x"}), 0, alive);
    // The prober says the holder is alive, which had the claim from port 2000 refused above; here
    // name and port both match the entry, so it is accepted and the size stays 1.
    EXPECT_EQ(back.returnCode, 0);
    EXPECT_EQ(table.size(), 1u);
}

TEST(DirectoryTable, WatchersHearOfProvidersGainedAndLost)
{
    DirectoryTable table;
    const auto a = table.registerSatellite(sat(L"A", 1000, {L"x"}), 0, alive);
    // Providers already there when the watch starts are told at once.
    EXPECT_EQ(table.addWatch(L"W", {L"x"}), (std::vector<DirectoryNotice>{{L"W", L"A", L"x", 1}}));
    const auto b = table.registerSatellite(sat(L"B", 1001, {L"x", L"y"}), 0, alive);
    // B also offers y, but W watches only x, so there is one notice. The last field is 1 for a
    // provider gained and 0 for one lost.
    EXPECT_EQ(b.notices, (std::vector<DirectoryNotice>{{L"W", L"B", L"x", 1}}));
    const auto replaced = table.registerSatellite(sat(L"B", 1001, {L"y"}), b.id, alive);
    // The service list goes from x and y to y alone, so a replacement under a known id reports the
    // dropped service as lost.
    EXPECT_EQ(replaced.notices, (std::vector<DirectoryNotice>{{L"W", L"B", L"x", 0}}));
    EXPECT_EQ(table.unregisterServices(a.id, L"A", {L"x"}), (std::vector<DirectoryNotice>{{L"W", L"A", L"x", 0}}));
    const auto c = table.registerSatellite(sat(L"C", 1002, {L"x"}), 0, alive);
    EXPECT_EQ(table.removeSatellite(c.id, L"C"), (std::vector<DirectoryNotice>{{L"W", L"C", L"x", 0}}));
    table.removeWatch(L"W", {L"x"});
    EXPECT_TRUE(table.registerSatellite(sat(L"D", 1003, {L"x"}), 0, alive).notices.empty());
}

TEST(DirectoryTable, ASatelliteIsDroppedAfterThreeMissedPingsInARow)
{
    DirectoryTable table;
    const auto a = table.registerSatellite(sat(L"A", 1000, {L"x"}), 0, alive);
    table.addWatch(L"W", {L"x"});
    EXPECT_TRUE(table.pingResult(a.id, false).empty());
    EXPECT_TRUE(table.pingResult(a.id, false).empty());
    EXPECT_TRUE(table.pingResult(a.id, true).empty()); // an answer starts the count again
    EXPECT_TRUE(table.pingResult(a.id, false).empty());
    EXPECT_TRUE(table.pingResult(a.id, false).empty());
    // This is the fifth miss in all but the third since the answer, so only now is the satellite
    // dropped, and the watcher hears of its service as lost.
    EXPECT_EQ(table.pingResult(a.id, false), (std::vector<DirectoryNotice>{{L"W", L"A", L"x", 0}}));
    EXPECT_EQ(table.size(), 0u);
}

TEST(DirectoryTable, RemoveNeedsTheMatchingName)
{
    DirectoryTable table;
    const auto a = table.registerSatellite(sat(L"A", 1000, {L"x"}), 0, alive);
    // The id is valid but the name is not its holder's, so nothing is removed. The later call with
    // "a" succeeds because case is ignored.
    table.removeSatellite(a.id, L"B");
    EXPECT_EQ(table.size(), 1u);
    table.removeSatellite(a.id, L"a");
    EXPECT_EQ(table.size(), 0u);
}
