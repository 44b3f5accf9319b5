-- A module beside the script, found through package.path.
local helper = {}
function helper.title(path) return "Page " .. path end
return helper
