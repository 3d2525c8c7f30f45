// A probe module, created through the host layer with its audio buffers
// attached and opened.
#pragma once

#include "probe_module.h"
#include "probe_reports.h"

namespace qvtest
{

class ProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_NO_THROW(
            openWithAudio(module, u"PROBE", {probe::InA, probe::InB, probe::Out, probe::Out2}));
    }

    // The probe's reports so far, optionally only those with the given tags.
    std::vector<Report> reportsOf(const std::string& tags = "") const
    {
        return reports(module, probe::Report, tags);
    }

    std::unique_ptr<qv::Pack> pack = loadPack(probePackPath("Probe"));
    qv::SharedTables tables;
    qv::HostedModule module{*pack, u"PROBE", tables};
};

} // namespace qvtest
