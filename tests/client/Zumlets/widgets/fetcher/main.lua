-- Fetches the address in the parameter "u" and answers with what came back.
function getContent(url, f)
  local target = string.match(url, "[?&]u=([^&]*)")
  target = target and string.gsub(target, "%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end)
  local body = f:getUrl(target)
  local none = f:getUrl()
  if body == nil then body = "nothing" end
  f:buildZumletContentMessage(SEV_INFO, DISPLAY_PAGE, tostring(none), body)
end
