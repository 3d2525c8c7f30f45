-- The LV2 plugins Ardour took in its scan, with the presets it found.
-- Usage: ardour7-lua list.lua DIR NAME PREFIX
-- Prints "PLUGIN uri<TAB>name<TAB>category<TAB>audio ins<TAB>audio outs<TAB>presets"
-- for each plugin whose URI starts with PREFIX.
local dir, name, prefix = arg[1], arg[2], arg[3]
-- The plugin list is filled when a session starts.
local session = create_session(dir, name, 48000)
assert(session, "cannot create the session")
for info in ARDOUR.LuaAPI.list_plugins():iter() do
	if info.type == ARDOUR.PluginType.LV2 and string.sub(info.unique_id, 1, #prefix) == prefix then
		local presets = {}
		for p in info:get_presets(false):iter() do
			presets[#presets + 1] = p.label
		end
		print(string.format("PLUGIN %s\t%s\t%s\t%d\t%d\t%s", info.unique_id, info.name, info.category,
			info.n_inputs:n_audio(), info.n_outputs:n_audio(), table.concat(presets, ", ")))
	end
end
close_session()
