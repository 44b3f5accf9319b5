-- Runs, but defines no getContent.
local ignored = 1
