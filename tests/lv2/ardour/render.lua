-- One of our plug-ins on the track of a session made by prepare.lua, with
-- its controls set, exported as 32-bit float WAV.
-- Usage: ardour7-lua render.lua DIR NAME URI FILE FRAMES PRESET EXPORT_PRESET_ID [PORT=VALUE...]
-- PORT is the LV2 port index; PRESET is a preset's label, or "-" for none.
-- Prints "EXPORTED FILE" once the export reported success; with FILE "save"
-- the session is saved instead, and prints "SAVED".
local dir, name, uri, file, frames, preset, export_preset =
	arg[1], arg[2], arg[3], arg[4], tonumber(arg[5]), arg[6], arg[7]
local session = load_session(dir, name)
assert(session, "cannot load the session")
local route = session:route_by_name("In")
assert(not route:isnil(), "no track In")

-- Strict I/O keeps the track mono whatever the plug-in's outputs: the first
-- output goes on, the others are connected to buffers of their own.
route:set_strict_io(true)
local proc = nil
if uri ~= "none" then
	proc = ARDOUR.LuaAPI.new_plugin(session, uri, ARDOUR.PluginType.LV2, "")
	assert(not proc:isnil(), "Ardour has no plugin " .. uri)
	assert(route:add_processor_by_index(proc, 0, nil, true) == 0, "the track refused " .. uri)
end
-- Ardour gives the track as many outputs as the master has inputs when a
-- plugin comes in (and refuses to remove one), with a panner between: each
-- channel then carries the plugin's output at the pan law's -3 dB. Its
-- thread may connect the second output later or never: it is done here.
-- Without a plugin (URI "none": Ardour's own share of the check) the track
-- gets its second output here, for the same routing.
-- QV_ARDOUR_INPUT=N feeds the track to the plug-in's audio input N (from 0)
-- alone, rather than to its first: an envelope's gate is its second input.
local feed = tonumber(os.getenv("QV_ARDOUR_INPUT") or "")
if proc and feed then
	local insert = proc:to_insert()
	local map = ARDOUR.ChanMapping()
	map:set(ARDOUR.DataType("audio"), feed, 0)
	insert:set_input_map(0, map)
	print("INPUT " .. feed)
end
local output = route:output()
if output:n_ports():n_audio() < 2 then
	assert(output:add_port("", nil, ARDOUR.DataType("audio")) == 0, "cannot add an output")
end
local master = session:master_out():input()
for i = 0, output:n_ports():n_audio() - 1 do
	local port, other = output:audio(i), master:audio(i):name()
	if not port:connected_to(other) then
		assert(port:connect(other) == 0, "cannot connect " .. port:name() .. " to " .. other)
	end
end
local plugin = proc and proc:to_insert():plugin(0)

if preset ~= "-" then
	local record = plugin:preset_by_label(preset)
	assert(record and record.valid, "no preset " .. preset)
	assert(plugin:load_preset(record), "preset " .. preset .. " did not load")
	print("PRESET " .. record.label .. " " .. record.uri)
	io.stdout:flush()
end

-- Ardour numbers the control ports (inputs and outputs) in port order.
local control_of_port = {}
local control = 0
for port = 0, plugin and plugin:parameter_count() - 1 or -1 do
	if plugin:parameter_is_control(port) then
		control_of_port[port] = control
		control = control + 1
	end
end
for i = 8, #arg do
	local port, value = string.match(arg[i], "^(%d+)=(.+)$")
	local which = control_of_port[tonumber(port)]
	assert(which, "port " .. tostring(port) .. " is no control port")
	assert(ARDOUR.LuaAPI.set_processor_param(proc, which, tonumber(value)),
		"cannot set port " .. port)
end

if file == "save" then
	-- Kept for exports of the saved session (export.lua).
	session:save_state("", false, false, false, false, false)
	print("SAVED")
else
	dofile(string.match(debug.getinfo(1, "S").source, "^@(.*/)") .. "export_session.lua")
	export_session(session, file, frames, export_preset)
end
io.stdout:flush() -- Ardour may crash on its way out
close_session()
