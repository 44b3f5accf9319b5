-- The pictures that ship in this widget's folder (a module beside the
-- script, found by require through package.path).
local pictures = {}

-- Where this file lies: the pictures are beside it, in pictures/.
local here = string.match(debug.getinfo(1, "S").source, "^@(.*)/[^/]*$") or "."

pictures.list = {
  {id = "pattern", title = "Test pattern", file = "pattern.jpg"},
  {id = "bars", title = "Colour bars", file = "bars.jpg"},
  {id = "mandelbrot", title = "Mandelbrot", file = "mandelbrot.jpg"},
}

-- A file on disk as the system names it to its services: "F*" and the path
-- with '/' as '|', ' ' as '*', '.' as '>' and '+' as '<'; those four signs
-- and '%' of the path itself are written as '%' and two hex digits.
local function fileId(path)
  local escaped = string.gsub(path, "[%%|*><]", function(c) return string.format("%%%02X", string.byte(c)) end)
  return "F*" .. string.gsub(escaped, "[/ .+]", {["/"] = "|", [" "] = "*", ["."] = ">", ["+"] = "<"})
end

-- The address a player's picture is read from: a file of this folder.
function pictures.address(picture)
  return fileId(here .. "/pictures/" .. picture.file)
end

return pictures
