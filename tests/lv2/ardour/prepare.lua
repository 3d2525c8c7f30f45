-- A session with one mono track whose region is a silent source of the given
-- length, for scripts/ardour-check.sh to fill with its input.
-- Usage: ardour7-lua prepare.lua DIR NAME FRAMES RATE
-- Prints "SOURCE path" of the region's file.
--
-- Ardour's Lua has no import: a bounce of the empty track makes the source,
-- of exactly FRAMES frames.
local dir, name, frames, rate = arg[1], arg[2], tonumber(arg[3]), tonumber(arg[4])
local session = create_session(dir, name, rate)
assert(session, "cannot create the session")
local tracks = session:new_audio_track(1, 1, nil, 1, "In", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
-- Ardour connects new tracks on a thread of its own, at times after the
-- session was saved: the connection the check depends on is made here.
local out = track:output():audio(0)
local master_in = session:master_out():input():audio(0)
track:input():disconnect_all(nil)
if not out:connected_to(master_in:name()) then
	assert(out:connect(master_in:name()) == 0, "cannot connect the track to the master bus")
end
local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), track:main_outs(), false, "source")
assert(not region:isnil(), "the bounce made no region")
assert(region:length():samples() == frames, "the bounce is not " .. frames .. " frames")
track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
session:save_state("", false, false, false, false, false)
print("SOURCE " .. region:source(0):to_filesource():path())
io.stdout:flush() -- Ardour may crash on its way out
close_session()
