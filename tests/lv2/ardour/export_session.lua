-- The export both render.lua and export.lua make: FRAMES frames from the
-- session's start into FILE (a .wav path), in the export format whose preset
-- id is given (a float WAV, set up by scripts/ardour-check.sh).
function export_session(session, file, frames, export_preset)
	local export = session:simple_export()
	export:set_folder(string.match(file, "^(.*)/[^/]*$"))
	export:set_name(string.match(file, "([^/]*)%.wav$"))
	export:set_range(0, frames)
	assert(export:set_preset(export_preset), "no export preset " .. export_preset)
	assert(export:check_outputs(), "nothing to export")
	-- The dummy backend's playback latency is not the same in every run
	-- (256 or 272 samples here): kept beside the result, as the export's
	-- alignment depends on it.
	local before = session:worst_output_latency()
	assert(export:run_export(), "the export failed")
	print("EXPORTED " .. file)
	print("OUTPUT_LATENCY " .. before .. " " .. session:worst_output_latency())
end
