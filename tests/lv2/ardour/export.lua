-- A saved session (render.lua with FILE "save") exported again as it is.
-- Usage: ardour7-lua export.lua DIR NAME FILE FRAMES EXPORT_PRESET_ID
local dir, name, file, frames, export_preset = arg[1], arg[2], arg[3], tonumber(arg[4]), arg[5]
local session = load_session(dir, name)
assert(session, "cannot load the session")
dofile(string.match(debug.getinfo(1, "S").source, "^@(.*/)") .. "export_session.lua")
export_session(session, file, frames, export_preset)
io.stdout:flush() -- Ardour may crash on its way out
close_session()
